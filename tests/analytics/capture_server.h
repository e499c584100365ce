#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

// A fake PostHog capture endpoint on 127.0.0.1 (a free port): it keeps every
// body POSTed to /batch/ and answers with a chosen status. While held, each
// request waits (without answering) until release() or the server's end.
namespace tessarine::analytics::fake {

class CaptureServer {
 public:
  CaptureServer();
  ~CaptureServer();
  CaptureServer(const CaptureServer&) = delete;
  CaptureServer& operator=(const CaptureServer&) = delete;

  // "http://127.0.0.1:<port>".
  [[nodiscard]] std::string origin() const;

  void set_status(int status);
  void hold();
  void release();

  // The bodies received, in order of arrival.
  [[nodiscard]] std::vector<nlohmann::json> batches() const;
  // Every event of every batch, in order.
  [[nodiscard]] std::vector<nlohmann::json> events() const;
  [[nodiscard]] std::size_t requests() const;
  // Waits until `count` events (or requests) have arrived.
  bool wait_events(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool wait_requests(std::size_t count,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessarine::analytics::fake
