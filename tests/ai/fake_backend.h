#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ai/provider/settings.h"
#include "support/http/loopback_server.h"

// A fake AI backend over HTTPS on 127.0.0.1, with a certificate of an
// authority the test makes. It records every request to /v1/<kind> and
// answers with what the test scripts (by default an empty explain envelope
// with the right profile and prompt version). While held, requests wait
// without an answer until release() (or the backend's end).
namespace tessarine::ai::fake {

struct Received {
  std::string path;
  std::string body;
  std::multimap<std::string, std::string, httplib::detail::ci> headers;

  [[nodiscard]] std::string header(const std::string& name) const;
};

struct Reply {
  Reply(int status_code, std::string text, std::string type = "application/json",
        std::vector<std::pair<std::string, std::string>> more_headers = {})
      : status(status_code),
        body(std::move(text)),
        content_type(std::move(type)),
        headers(std::move(more_headers)) {}

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // besides the content type
  // Body after the status and headers: all at once; "{" and then nothing
  // until the backend ends; or a blank every 20 ms for ever.
  enum class Body { Whole, Stall, Drip } body_mode = Body::Whole;
};

// A 200 answer {"profile":"openai-rado","prompt_version":12,"result":<result>}.
[[nodiscard]] Reply ok(const std::string& result_json);

class FakeBackend {
 public:
  FakeBackend();
  ~FakeBackend();

  // The endpoint of this backend with `token` and the test authority trusted.
  [[nodiscard]] BackendEndpoint endpoint(const std::string& token = "test-token") const;
  [[nodiscard]] std::string origin() const { return server_.origin(); }
  [[nodiscard]] int port() const { return server_.port(); }
  [[nodiscard]] const testing::TestAuthority& authority() const { return authority_; }

  // Answers every following request with `reply` (or what `make` gives).
  void answer(Reply reply);
  void answer(std::function<Reply(const Received&)> make);

  void hold();
  void release();

  [[nodiscard]] std::vector<Received> received() const;
  [[nodiscard]] std::size_t requests() const;
  // Blocks until `count` requests have arrived (held ones included).
  void wait_requests(std::size_t count) const;

 private:
  testing::TestAuthority authority_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::function<Reply(const Received&)> make_;  // guarded by mutex_
  std::vector<Received> received_;              // guarded by mutex_
  bool held_ = false;                           // guarded by mutex_
  bool closing_ = false;                        // guarded by mutex_
  // Last: stopped (its running handlers finished) before the members above go.
  testing::LoopbackServer server_;
};

}  // namespace tessarine::ai::fake
