#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analytics/analytics.h"
#include "framework/headless/headless_backend.h"
#include "lib/startup.h"
#include "support/scoped_env.h"

// The shell on the headless backend: the application that build_application
// assembles, run by run_application on a thread of its own (its main
// thread), with the analytics state replaced by one that records events.
namespace tessarine::lib::testing {

using framework::Json;

// What the subsystems were asked, in order, from any thread.
class Journal {
 public:
  void add(std::string entry);
  [[nodiscard]] std::vector<std::string> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;  // guarded by mutex_
};

// An analytics destination that keeps the events it is given. While held,
// flushes wait until release(); otherwise they finish at once.
class RecordingBackend : public analytics::AnalyticsBackend {
 public:
  [[nodiscard]] std::string_view name() const override { return "recording"; }
  Result<void> capture(const analytics::EventContext& context) override;
  void flush() override;
  void crash_flush(std::chrono::nanoseconds) override {}
  void discard() override {}

  void hold_flushes();
  // Finishes the waiting flushes and lets later ones finish at once.
  void release();
  [[nodiscard]] std::vector<analytics::Event> events() const;
  [[nodiscard]] std::vector<std::string> names() const;
  [[nodiscard]] std::size_t flushes() const;
  // Waits until `count` flushes have started.
  bool wait_flushes(std::size_t count,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<analytics::Event> events_;        // guarded by mutex_
  bool held_ = false;                           // guarded by mutex_
  std::size_t flushes_ = 0;                     // guarded by mutex_
};

struct ShellOptions {
  std::vector<std::string> args = {"tessarine"};
  std::shared_ptr<fs::Platform> platform;  // null: the real one
  bool analytics_enabled = true;
  std::chrono::milliseconds flush_limit = kExitFlushLimit;
  // Last changes to the subsystems before start-up.
  std::function<void(Subsystems&)> adjust;
  // Where start-up records what it asked of the subsystems.
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  // null: a new one.
  std::unique_ptr<framework::headless::HeadlessBackend> backend;
};

class Shell {
 public:
  explicit Shell(ShellOptions options = {});
  // Asks for an exit if the loop still runs, and waits for it to end.
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // The loop's exit code, once it has ended (none after 10 s).
  std::optional<int> wait_code(std::chrono::seconds timeout = std::chrono::seconds(10));

  // Invokes `command` from the window `main` and waits for the answer.
  Json invoke(const std::string& command, const Json& args = Json::object());
  // The answer's value when it succeeded; fails the test otherwise.
  Json ok(const std::string& command, const Json& args = Json::object());
  // The failure text; fails the test when the invoke succeeded.
  std::string error(const std::string& command, const Json& args = Json::object());

  // Makes window `label` listen to `event` (as the page's bridge would).
  void listen(const std::string& label, const std::string& event);

  framework::App& app() { return application_->app; }
  api::Api& api() { return *application_->api; }
  ai::AiState& ai() { return *application_->ai; }

  std::shared_ptr<framework::headless::Control> control;
  std::shared_ptr<RecordingBackend> analytics_backend = std::make_shared<RecordingBackend>();
  std::shared_ptr<Journal> journal;

 private:
  std::optional<Application> application_;
  std::promise<int> code_;
  std::shared_future<int> ended_;
  std::jthread loop_;
};

using tessarine::testing::ScopedEnv;

// A window's settings for a window made at run time.
[[nodiscard]] framework::WindowConfig window_config(std::string label,
                                                    std::string url = "index.html",
                                                    bool visible = true, bool focus = true);

// Whether a page message is the scan-finished event.
[[nodiscard]] bool is_scan_finished(const Json& message);

// The keys of a JSON object, in order.
[[nodiscard]] std::vector<std::string> keys_of(const Json& object);

}  // namespace tessarine::lib::testing
