/*
 * Answers POSTs to /batch/ on a loopback HTTP server and keeps each body, so tests can see what a
 * client sent. Handlers and the test share one Impl: its mutex guards the data and its condition
 * variable announces changes to held handlers and to waiting tests. A handler counts its request,
 * waits while held, then stores the body and answers with the status set at that time.
 */
#include "capture_server.h"

#include "support/http/loopback_server.h"

namespace tessarine::analytics::fake {

struct CaptureServer::Impl {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::vector<nlohmann::json> batches;  // guarded by mutex
  std::size_t requests = 0;             // guarded by mutex
  int status = 200;                     // guarded by mutex
  bool held = false;                    // guarded by mutex
  bool ending = false;                  // guarded by mutex
  // Last: stopped (its running handlers finished) before the members above go.
  testing::LoopbackServer server;
};

CaptureServer::CaptureServer() : impl_(std::make_unique<Impl>()) {
  impl_->server.server().Post("/batch/", [impl = impl_.get()](const httplib::Request& request,
                                                              httplib::Response& response) {
    std::unique_lock lock(impl->mutex);
    // Counted before the hold, so wait_requests can see a request whose body is not stored yet.
    ++impl->requests;
    impl->changed.notify_all();
    impl->changed.wait(lock, [impl] { return !impl->held || impl->ending; });
    // A request released by the server's end is counted but its body is not kept.
    if (impl->ending) {
      response.status = 503;
      return;
    }
    // Parses without exceptions: a malformed body is stored as a discarded value, which events()
    // and wait_events() skip because it is not an object.
    impl->batches.push_back(nlohmann::json::parse(request.body, nullptr, false));
    response.status = impl->status;
    response.set_content("{\"status\":1}", "application/json");
    impl->changed.notify_all();
  });
  impl_->server.start();
}

CaptureServer::~CaptureServer() {
  {
    std::lock_guard lock(impl_->mutex);
    // Must come before the server member stops, since that waits for running handlers and a held
    // one would not finish.
    impl_->ending = true;
  }
  impl_->changed.notify_all();
}

std::string CaptureServer::origin() const { return impl_->server.origin(); }

void CaptureServer::set_status(int status) {
  std::lock_guard lock(impl_->mutex);
  impl_->status = status;
}

void CaptureServer::hold() {
  std::lock_guard lock(impl_->mutex);
  impl_->held = true;
}

void CaptureServer::release() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->held = false;
  }
  impl_->changed.notify_all();
}

std::vector<nlohmann::json> CaptureServer::batches() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->batches;
}

std::vector<nlohmann::json> CaptureServer::events() const {
  std::vector<nlohmann::json> out;
  // batches() returns a copy made under the lock, so this loop runs without holding it.
  for (const auto& body : batches()) {
    if (!body.is_object() || !body.contains("batch")) continue;
    for (const auto& event : body["batch"]) out.push_back(event);
  }
  return out;
}

std::size_t CaptureServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

bool CaptureServer::wait_events(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] {
    // Counted afresh at each wake-up over all bodies, so events that came before the call count
    // too.
    std::size_t n = 0;
    for (const auto& body : impl_->batches) {
      if (body.is_object() && body.contains("batch")) n += body["batch"].size();
    }
    return n >= count;
  });
}

bool CaptureServer::wait_requests(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests >= count; });
}

}  // namespace tessarine::analytics::fake
