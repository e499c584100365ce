/*
 * Runs the real application start-up and main loop on a thread of its own, by default with a
 * headless backend, and lets a test talk to it from outside. The Shell constructor fills in test
 * parts, builds the application and waits for the loop to start; invoke, ok and error then send
 * commands as the window main. RecordingBackend keeps analytics events and can block a flush until
 * release. It and Journal guard their data with a mutex because the application's threads and the
 * test both use them.
 */
#include "lib_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/config.h"
#include "fs/platform.h"

namespace tessarine::lib::testing {

void Journal::add(std::string entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> Journal::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

Result<void> RecordingBackend::capture(const analytics::EventContext& context) {
  std::lock_guard lock(mutex_);
  events_.push_back(context.event);
  return {};
}

void RecordingBackend::flush() {
  std::unique_lock lock(mutex_);
  ++flushes_;
  // The count is raised and announced before waiting, so wait_flushes can see a flush that is
  // still held. The wait gives up the mutex meanwhile, so events can be read.
  changed_.notify_all();
  changed_.wait(lock, [this] { return !held_; });
}

void RecordingBackend::hold_flushes() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void RecordingBackend::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

std::vector<analytics::Event> RecordingBackend::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> RecordingBackend::names() const {
  std::vector<std::string> out;
  // events() takes the lock and returns a copy; locking here too would lock the same mutex twice
  // from one thread.
  for (const auto& e : events()) out.emplace_back(e.name());
  return out;
}

std::size_t RecordingBackend::flushes() const {
  std::lock_guard lock(mutex_);
  return flushes_;
}

bool RecordingBackend::wait_flushes(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return flushes_ >= count; });
}

namespace {
const framework::AssetTable& no_assets() {
  static const framework::AssetTable table;
  return table;
}
}  // namespace

Shell::Shell(ShellOptions options) : journal(options.journal) {
  auto backend = options.backend ? std::move(options.backend)
                                 : std::make_unique<framework::headless::HeadlessBackend>();
  // Must be fetched before the move into startup below, which leaves backend empty.
  control = backend->control();

  Startup startup;
  startup.backend = std::move(backend);
  startup.args = options.args;
  startup.platform = options.platform ? options.platform : fs::make_platform();
  startup.build_context = [journal = journal] {
    journal->add("build_context");
    return framework::build_app_context(no_assets());
  };
  startup.worker_threads = 2;
  startup.blocking_threads = 2;
  startup.exit_flush_limit = options.flush_limit;
  startup.subsystems.init_analytics = [journal = journal, backend = analytics_backend,
                                       enabled = options.analytics_enabled](framework::App&) {
    journal->add("init_analytics");
    analytics::AnalyticsParts parts;
    parts.backends.push_back(backend);
    parts.identity = {analytics::new_uuid_v4(), enabled};
    return std::make_shared<analytics::Analytics>(std::move(parts));
  };
  // Comes after the defaults are set, so a test can replace them, init_analytics included.
  if (options.adjust) options.adjust(startup.subsystems);

  auto built = build_application(std::move(startup));
  if (!built) {
    ADD_FAILURE() << "start-up failed: " << built.error().message;
    // application_ stays empty; the destructor and wait_code check for that, and no loop thread is
    // started.
    return;
  }
  application_.emplace(std::move(*built));
  // The future is taken before the thread can set the value. It is shared so that wait_code can be
  // asked again and again; a plain future gives its value once.
  ended_ = code_.get_future().share();
  loop_ = std::jthread([this] { code_.set_value(run_application(*application_)); });
  EXPECT_TRUE(control->wait_started());
}

Shell::~Shell() {
  if (!application_) return;
  if (ended_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    // A flush that a test left held would keep the exit waiting, so it is released first.
    analytics_backend->release();
    application_->app.exit(0);
  }
  // Joined here, while the members the loop thread uses still exist.
  loop_.join();
}

std::optional<int> Shell::wait_code(std::chrono::seconds timeout) {
  if (!application_ || ended_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return ended_.get();
}

Json Shell::invoke(const std::string& command, const Json& args) {
  auto answer = control->invoke("main", command, args);
  if (!answer) {
    ADD_FAILURE() << command << " was not answered";
    return Json();
  }
  return *answer;
}

Json Shell::ok(const std::string& command, const Json& args) {
  Json answer = invoke(command, args);
  // An answer without ok counts as a failure here and as a success in error(), so either way it
  // fails the test.
  EXPECT_TRUE(answer.value("ok", false)) << command << " failed: " << answer.dump();
  return answer.contains("value") ? answer["value"] : Json();
}

std::string Shell::error(const std::string& command, const Json& args) {
  Json answer = invoke(command, args);
  EXPECT_FALSE(answer.value("ok", true)) << command << " succeeded: " << answer.dump();
  if (!answer.contains("value") || !answer["value"].is_string()) {
    ADD_FAILURE() << command << " failed with a value that is not a string: " << answer.dump();
    return {};
  }
  return answer["value"].get<std::string>();
}

void Shell::listen(const std::string& label, const std::string& event) {
  // Shared by the shells of the whole program, so no two listeners get the same handler number.
  static std::atomic<std::uint64_t> next_handler{1};
  auto answer = control->invoke(label, "plugin:event|listen",
                                Json{{"event", event}, {"handler", next_handler++}});
  ASSERT_TRUE(answer && (*answer)["ok"].get<bool>()) << (answer ? answer->dump() : "no answer");
}

framework::WindowConfig window_config(std::string label, std::string url, bool visible,
                                      bool focus) {
  framework::WindowConfig config;
  config.label = std::move(label);
  config.url = std::move(url);
  config.visible = visible;
  config.focus = focus;
  return config;
}

bool is_scan_finished(const Json& message) {
  return message.value("kind", "") == "event" && message.value("event", "") == "scan-finished";
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> out;
  // Anything but an object gives an empty list, so a comparison with expected keys fails instead
  // of throwing.
  if (!object.is_object()) return out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

}  // namespace tessarine::lib::testing
