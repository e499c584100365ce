/*
 * Runs a scripted HTTPS backend whose handler threads and test thread meet at one mutex and one
 * condition variable. Each request is recorded first, then waits while the backend is held, then
 * gets the reply of the current script, whole or in chunks. Recording, releasing and closing all
 * notify the same condition, so every waiter tests its own predicate again.
 */
#include "ai/fake_backend.h"

namespace tessarine::ai::fake {

// The map ignores case, so any spelling of the name works. A missing header and an empty one both
// give an empty string.
std::string Received::header(const std::string& name) const {
  const auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

// The result is inserted as it stands, without parsing, so tests can also send results of the
// wrong shape.
Reply ok(const std::string& result_json) {
  return Reply{200, R"({"profile":"openai-rado","prompt_version":12,"result":)" + result_json + "}"};
}

FakeBackend::FakeBackend() : server_(authority_) {
  make_ = [](const Received&) { return ok(R"({"answers":[]})"); };
  server_.server().Post(R"(/v1/(rank|explain|review))",
                        [this](const httplib::Request& req, httplib::Response& res) {
                          Received got{req.path, req.body, req.headers};
                          std::function<Reply(const Received&)> make;
                          {
                            std::unique_lock lock(mutex_);
                            // Recorded before the wait below, so wait_requests() and requests()
                            // count held requests too.
                            received_.push_back(got);
                            changed_.notify_all();
                            changed_.wait(lock, [this] { return !held_ || closing_; });
                            // Copied after the wait, so a script set while requests are held
                            // applies to them as well. It is called once the lock is gone, so it
                            // may itself use received() or requests() without a deadlock.
                            make = make_;
                          }
                          const Reply reply = make(got);
                          res.status = reply.status;
                          for (const auto& [name, value] : reply.headers) {
                            res.set_header(name, value);
                          }
                          if (reply.body_mode == Reply::Body::Whole) {
                            res.set_content(reply.body, reply.content_type.c_str());
                            return;
                          }
                          const bool drip = reply.body_mode == Reply::Body::Drip;
                          res.set_chunked_content_provider(
                              reply.content_type, [this, drip](std::size_t offset, httplib::DataSink& sink) {
                                // The first call sends the opening brace; later calls have a
                                // larger offset and either stall or drip.
                                if (offset == 0) return sink.write("{", 1);
                                std::unique_lock lock(mutex_);
                                if (!drip) {
                                  // Stall: nothing more is sent until the backend ends, and false
                                  // then breaks off the response.
                                  changed_.wait(lock, [this] { return closing_; });
                                  return false;
                                }
                                // A slow server, not a wait for the test.
                                if (changed_.wait_for(lock, std::chrono::milliseconds(20),
                                                      [this] { return closing_; })) {
                                  return false;
                                }
                                return sink.write(" ", 1);
                              });
                        });
  // Started last, when the default script and the route are in place.
  server_.start();
}

// Wakes held and stalled handlers so they can finish. The lock is released before the members go,
// and it must be: server_ goes first and waits for handlers that need this mutex to leave their
// wait.
FakeBackend::~FakeBackend() {
  std::lock_guard lock(mutex_);
  closing_ = true;
  changed_.notify_all();
}

BackendEndpoint FakeBackend::endpoint(const std::string& token) const {
  BackendEndpoint endpoint;
  endpoint.base_url = server_.origin();
  endpoint.token = token;
  endpoint.ca_file = authority_.ca_file();
  return endpoint;
}

void FakeBackend::answer(Reply reply) {
  // Each request gets its own copy of the reply.
  answer([reply](const Received&) { return reply; });
}

void FakeBackend::answer(std::function<Reply(const Received&)> make) {
  std::lock_guard lock(mutex_);
  make_ = std::move(make);
}

void FakeBackend::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeBackend::release() {
  std::lock_guard lock(mutex_);
  held_ = false;
  changed_.notify_all();
}

// Returns a copy, so the caller can read it while further requests arrive.
std::vector<Received> FakeBackend::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::size_t FakeBackend::requests() const {
  std::lock_guard lock(mutex_);
  return received_.size();
}

// There is no time limit: if fewer requests come, the test hangs here. More than count also ends
// the wait.
void FakeBackend::wait_requests(std::size_t count) const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return received_.size() >= count; });
}

}  // namespace tessarine::ai::fake
