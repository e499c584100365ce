/*
 * Checks how the shell starts: building the context on a separate thread, building and running the
 * application, and what the setup hook leaves behind. Tests that need a failing build or a second
 * instance fill a Startup by hand; the others make a Shell, whose adjust callback replaces or
 * wraps Subsystems hooks before start-up. Results are read from the journal, the recording
 * analytics backend and the headless control. Start-up reads the environment and calls the hooks,
 * so the overrides and the locals that hooks capture by reference are declared before the Shell
 * and outlive it.
 */
#include "lib/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <thread>

#include "base/log.h"
#include "framework/build_kind.h"
#include "framework/headless/headless_backend.h"
#include "lib/panic_hook.h"
#include "lib_support.h"
#include "support/panic_recorder.h"
#include "support/temp_tree.h"
#include "updates/updates.h"

namespace tessarine::lib {
namespace {

using testing::Json;
using testing::Shell;
using testing::ShellOptions;

// The table is static because callers keep a reference to it after the call. The context builders
// call this from another thread, which is fine: the language initialises a local static once, even
// with several callers.
const framework::AssetTable& no_assets() {
  static const framework::AssetTable table;
  return table;
}

// Measures the calling thread, so it must run inside the context builder. A failed query gives 0,
// which fails the caller's minimum check instead of passing unnoticed.
std::size_t current_stack_size() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  // An attribute object filled by pthread_getattr_np may own memory, so it is destroyed once the
  // size has been read.
  pthread_attr_destroy(&attr);
  return size;
}

TEST(ShellStartup, TheContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
  std::thread::id built_on;
  std::size_t stack = 0;
  // The builder writes both locals from the other thread. No lock is needed, because the call
  // hands back the builder's result and so returns only after the builder has finished.
  auto context = build_context_on_thread([&] {
    built_on = std::this_thread::get_id();
    stack = current_stack_size();
    return framework::build_app_context(no_assets());
  });
  ASSERT_TRUE(context);
  EXPECT_EQ(context->config.identifier, "com.tessarine");
  EXPECT_NE(built_on, std::this_thread::get_id());
  // 8 * 1024 * 1024 is 8388608 bytes. The check is a lower bound, as the system may round a stack
  // size up.
  EXPECT_GE(stack, 8u * 1024 * 1024);
}

TEST(ShellStartup, ContextFaultsAreReportedNotThrown) {
  // In place before the build, so that it sees the panic raised on the context thread.
  tessarine::testing::PanicRecorder panics;
  // The return type is spelled out because a lambda that only throws would otherwise deduce void.
  auto failed = build_context_on_thread(
      []() -> framework::AppContext { throw std::runtime_error("malformed constant"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ContextFault::BuildFailed);
  // The returned fault says only which step failed; the exception's text is found in the panic
  // report, which must be made exactly once.
  const auto infos = panics.infos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].message, "malformed constant");

  // A stack no system can give: the thread is not created.
  auto no_thread = build_context_on_thread([] { return framework::build_app_context(no_assets()); },
                                           std::size_t{1} << 50);
  // 2^50 bytes is 1 PiB. The shift starts from a std::size_t because shifting a plain int by 50 is
  // undefined. The builder itself would succeed, so this fault comes from creating the thread and
  // must differ from BuildFailed.
  ASSERT_FALSE(no_thread);
  EXPECT_EQ(no_thread.error(), ContextFault::ThreadNotStarted);
}

TEST(ShellStartup, AContextFaultEndsWith101BeforeAnyWindow) {
  auto backend = std::make_unique<framework::headless::HeadlessBackend>();
  // Taken before the backend is moved into the Startup; it still answers after run has returned.
  auto control = backend->control();
  Startup startup;
  startup.backend = std::move(backend);
  startup.args = {"tessarine"};
  startup.platform = fs::make_platform();
  startup.build_context = []() -> framework::AppContext { throw std::runtime_error("bad"); };
  ::testing::internal::CaptureStderr();
  const int code = run(std::move(startup));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  // The fault as the panic hook in place reports it, then the one-line message.
  EXPECT_TRUE(err.starts_with("thread 'tessarine-context' panicked at ")) << err;
  // The panic's source location stands between the checked start and end and is left open, so
  // moving code does not break the test. The end pins the order: the exception's text first, then
  // the message about the context.
  EXPECT_TRUE(err.ends_with(":\nbad\nthe generated application context failed during creation\n"))
      << err;
  EXPECT_TRUE(control->window_labels().empty());
}

TEST(ShellStartup, AFailingMenuFailsTheBuild) {
  Startup startup;
  startup.backend = std::make_unique<framework::headless::HeadlessBackend>();
  startup.args = {"tessarine"};
  startup.platform = fs::make_platform();
  startup.build_context = [] { return framework::build_app_context(no_assets()); };
  // The hook fails by returning an error, not by throwing. The context builder is a working one,
  // so the build gets as far as the menu.
  startup.subsystems.build_app_menu = [](framework::App&) -> Result<framework::Menu> {
    return fail("no menu today");
  };
  auto built = build_application(std::move(startup));
  ASSERT_FALSE(built);
  // A search, not an equality, leaves room for context added around the hook's text.
  EXPECT_NE(built.error().message.find("no menu today"), std::string::npos);
}

TEST(ShellStartup, StartUpAndTheSetupHookRunInOrder) {
  tessarine::testing::TempTree home;
  testing::ScopedEnv config("XDG_CONFIG_HOME", home.path("config"));
  testing::ScopedEnv data("XDG_DATA_HOME", home.path("data"));
  // Removes a marker inherited from the environment: with it set, the updater plugin checked below
  // would be missing.
  testing::ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", std::nullopt);

  ShellOptions options;
  options.backend = std::make_unique<framework::headless::HeadlessBackend>();
  // Fetched before the options are moved away, and needed early: a hook below lists the windows
  // while the Shell is still being constructed.
  auto control = options.backend->control();
  auto journal = options.journal;
  std::thread::id analytics_thread;
  std::thread::id setup_thread;
  std::vector<std::string> windows_at_setup;
  options.adjust = [&](Subsystems& s) {
    // The capture copies the hook already in place before the assignment replaces it, so the
    // wrapper can note its thread and still do the usual work.
    s.init_analytics = [&, init = s.init_analytics](framework::App& app) {
      analytics_thread = std::this_thread::get_id();
      return init(app);
    };
    s.build_app_menu = [&, menu = s.build_app_menu](framework::App& app) {
      journal->add("build_app_menu");
      return menu(app);
    };
    // This hook and the next only record their call and load no file, so the folder each one is
    // given shows up in the journal.
    s.load_ai_exclusions = [&](ai::AiExclusions&, const std::filesystem::path& folder,
                               const std::function<void()>&) {
      setup_thread = std::this_thread::get_id();
      windows_at_setup = control->window_labels();
      journal->add("load_ai_exclusions " + folder.string());
    };
    s.load_answer_cache = [&](ai::AiState&, const std::filesystem::path& folder,
                              const std::function<void()>&) {
      journal->add("load_answer_cache " + folder.string());
    };
  };
  Shell shell(std::move(options));

  // The full list fixes both order and folders: exclusions belong under the configuration folder,
  // cached answers under the data folder, each in a subfolder named after the application's
  // identifier.
  EXPECT_EQ(journal->entries(), (std::vector<std::string>{
                                    "build_context", "build_app_menu", "init_analytics",
                                    "load_ai_exclusions " + home.path("config") + "/com.tessarine",
                                    "load_answer_cache " + home.path("data") + "/com.tessarine"}));
  // The analytics state is made on the runtime while the main thread waits.
  EXPECT_NE(analytics_thread, setup_thread);
  EXPECT_EQ(windows_at_setup, std::vector<std::string>{"main"});

  framework::App& app = shell.app();
  EXPECT_TRUE(app.state<analytics::Analytics>());
  // Compares addresses: the state registered with the app must be the very object the shell holds,
  // not a copy.
  EXPECT_EQ(app.state<api::Api>().get(), &shell.api());
  EXPECT_TRUE(app.state<updates::Updates>());
  EXPECT_TRUE(app.has_plugin("updater"));
  for (auto service : {framework::Service::Clipboard, framework::Service::Notifications,
                       framework::Service::Dialogs, framework::Service::MacosPermissions}) {
    EXPECT_TRUE(app.has_service(service));
  }
  EXPECT_EQ(shell.analytics_backend->names(), std::vector<std::string>{"app_started"});
  {
    // The shell's loop thread is still running, so the slot is read under its mutex, in a block
    // that releases it at once.
    std::lock_guard lock(shell.api().finish_slot->mutex);
    EXPECT_TRUE(shell.api().finish_slot->callback);
  }
  {
    std::lock_guard lock(shell.api().record_mutex);
    EXPECT_TRUE(shell.api().record_sink);
  }
  // The menu is the default one with the settings items added.
  auto menu = shell.control->app_menu();
  ASSERT_FALSE(menu.empty());
  EXPECT_EQ(menu.front().text, "Edit");
}

TEST(ShellStartup, TheAiFilesLoadOffTheMainThreadAndCommandsWaitForThem) {
  tessarine::testing::TempTree home;
  testing::ScopedEnv config("XDG_CONFIG_HOME", home.path("config"));
  testing::ScopedEnv data("XDG_DATA_HOME", home.path("data"));
  home.make_dir("config/com.tessarine");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // Shell starts its loads.
  std::ofstream(home.path("config/com.tessarine/excluded-suggestions.json")) << R"(["/kept"])";

  // The real loads, each held up once it holds its locks until the test lets
  // it go: the window must come up meanwhile.
  std::promise<void> go;
  // Shared, so that both hooks can wait for the one signal, each through its own copy.
  std::shared_future<void> gone = go.get_future().share();
  ShellOptions options;
  options.adjust = [&](Subsystems& s) {
    // Wraps the real load. The callback from start-up runs first and the wait follows inside it,
    // so start-up gets its signal while the load stays held up with its locks taken.
    s.load_ai_exclusions = [gone, real = s.load_ai_exclusions](
                               ai::AiExclusions& exclusions, const std::filesystem::path& folder,
                               const std::function<void()>& locked) {
      real(exclusions, folder, [&] {
        locked();
        gone.wait();
      });
    };
    s.load_answer_cache = [gone, real = s.load_answer_cache](ai::AiState& state,
                                                            const std::filesystem::path& folder,
                                                            const std::function<void()>& locked) {
      real(state, folder, [&] {
        locked();
        gone.wait();
      });
    };
  };
  Shell shell(std::move(options));
  // Both loads are still blocked here, so a start that waited for the files could not pass.
  ASSERT_TRUE(shell.control->wait_started());
  // Must be asynchronous: a blocking invoke would wait for the load, which cannot finish until go
  // is set on the next line.
  const std::uint64_t asked = shell.control->invoke_async("main", "ai_exclusions");
  go.set_value();
  auto answer = shell.control->wait_answer("main", asked);
  ASSERT_TRUE(answer);
  // The entry from the file proves that the command waited; an answer given before the load would
  // lack it.
  EXPECT_EQ((*answer)["value"], framework::Json::array({"/kept"}));
}

TEST(ShellStartup, NoDataFolderSkipsTheAiLoads) {
  testing::ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  testing::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  // HOME goes as well, because the XDG folders conventionally fall back to paths below it.
  testing::ScopedEnv home("HOME", std::nullopt);
  ShellOptions options;
  auto journal = options.journal;
  options.adjust = [journal](Subsystems& s) {
    s.load_ai_exclusions = [journal](ai::AiExclusions&, const std::filesystem::path&,
                                     const std::function<void()>&) {
      journal->add("load_ai_exclusions");
    };
    s.load_answer_cache = [journal](ai::AiState&, const std::filesystem::path&,
                                    const std::function<void()>&) {
      journal->add("load_answer_cache");
    };
  };
  Shell shell(std::move(options));
  // The two entries come from the Shell's own start-up. No menu entry appears because this test
  // does not wrap that hook, and neither load was called.
  EXPECT_EQ(journal->entries(), (std::vector<std::string>{"build_context", "init_analytics"}));
  EXPECT_TRUE(shell.app().state<api::Api>());
}

TEST(ShellStartup, WithAnalyticsOffAppStartedIsNotSent) {
  ShellOptions options;
  options.analytics_enabled = false;
  Shell shell(std::move(options));
  // The state is registered even when analytics is off, so code that looks it up still finds it;
  // only the event is missing.
  EXPECT_TRUE(shell.app().state<analytics::Analytics>());
  EXPECT_TRUE(shell.analytics_backend->names().empty());
}

TEST(ShellStartup, AMilestoneRecordIsSentAsScanStillRunning) {
  Shell shell;
  std::shared_ptr<const api::RecordSink> sink;
  {
    std::lock_guard lock(shell.api().record_mutex);
    // Copies the shared pointer under the lock and calls the sink later without it. The copy keeps
    // the sink alive meanwhile.
    sink = shell.api().record_sink;
  }
  // Two conditions: the pointer is set, and the function it points to is not empty.
  ASSERT_TRUE(sink && *sink);
  api::StillRunningRecord record;
  record.elapsed_min = 5;
  record.scanned_bytes = 1234;
  record.stuck_in = disk::StuckIn::CloudFolder;
  record.stuck_secs = 70;
  (*sink)(record);
  auto events = shell.analytics_backend->events();
  // The first event is app_started from start-up, so the record is at index 1.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], analytics::Event{record});
  EXPECT_EQ(events[1].name(), "scan_still_running");
}

// A build without a project key: no analytics, no file, no message.
TEST(ShellStartup, TheRealAnalyticsSetUpWithABlankKeyIsInert) {
  if (!framework::test_overrides_allowed()) {
    GTEST_SKIP() << "a build without TESSARINE_TEST_OVERRIDES ignores the test's analytics key";
  }
  tessarine::testing::TempTree home;
  testing::ScopedEnv config("XDG_CONFIG_HOME", home.root().string());
  testing::ScopedEnv key("TESSARINE_POSTHOG_KEY", "  \t ");
  // Installed before the Shell so that it catches what start-up logs.
  tessarine::log::CaptureSink logs;
  ShellOptions options;
  // Puts the real set-up in place of the recording one; otherwise the key would not be looked at.
  options.adjust = [](Subsystems& s) { s.init_analytics = analytics::init_analytics; };
  Shell shell(std::move(options));
  auto state = shell.app().state<analytics::Analytics>();
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->enabled());
  EXPECT_TRUE(state->backends.empty());
  // The configuration folder is the temporary root itself, so a file written by analytics would
  // have created this subfolder.
  EXPECT_FALSE(std::filesystem::exists(home.root() / "com.tessarine"));
  EXPECT_TRUE(logs.matching("PostHog").empty());
  EXPECT_TRUE(logs.matching("analytics disabled").empty());
}

TEST(ShellStartup, ASandboxHasNoUpdaterEvenWithAnEmptyValue) {
  testing::ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", "");
  Shell shell;
  EXPECT_FALSE(shell.app().has_plugin("updater"));
  EXPECT_EQ(shell.ok("is_sandboxed"), Json(true));
}

TEST(ShellStartup, ASecondStartBringsMainForwardAndEndsWithZero) {
  Shell first;
  auto main = first.app().window("main");
  ASSERT_TRUE(main);
  // Main is put in the opposite of the expected state, minimized and unfocused. The hidden
  // settings window is the control: the second start must leave it alone.
  ASSERT_TRUE(main->minimize());
  first.control->set_focus("main", false);
  ASSERT_TRUE(first.app().create_window(
      testing::window_config("settings", "index.html?settings", false, false)));

  auto backend = std::make_unique<framework::headless::HeadlessBackend>();
  auto second_control = backend->control();
  Startup startup;
  startup.backend = std::move(backend);
  startup.args = {"tessarine", "/some/folder"};
  startup.platform = fs::make_platform();
  startup.build_context = [] { return framework::build_app_context(no_assets()); };
  auto second = build_application(std::move(startup));
  ASSERT_TRUE(second);
  // The second start runs on the test's own thread and must return by itself, without opening a
  // window, while the first shell goes on running.
  EXPECT_EQ(run_application(*second), 0);
  EXPECT_TRUE(second_control->window_labels().empty());

  // The hand-over is handled on the first one's main thread; an invoke
  // answered after it has been handled.
  first.ok("request_review");
  auto record = first.control->window("main");
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->minimized);
  EXPECT_TRUE(record->focused);
  auto settings = first.control->window("settings");
  ASSERT_TRUE(settings);
  EXPECT_FALSE(settings->visible);
  EXPECT_FALSE(settings->focused);
}

TEST(ShellStartup, ScanFinishedReachesEveryWindowOncePerCall) {
  Shell shell;
  ASSERT_TRUE(shell.app().create_window(testing::window_config("settings", "index.html?settings")));
  shell.listen("main", "scan-finished");
  shell.listen("settings", "scan-finished");
  // The returned function may be called repeatedly; each call must give every listening window one
  // event, so two calls make two per window.
  auto finished = api::notify_scan_finished(shell.api().finish_slot);
  finished();
  finished();
  auto is_event = [](const Json& m) {
    return m.value("kind", "") == "event" && m.value("event", "") == "scan-finished";
  };
  for (const std::string label : {"main", "settings"}) {
    SCOPED_TRACE(label);
    auto events = shell.control->wait_messages(label, is_event, 2);
    ASSERT_TRUE(events);
    for (const Json& e : *events) EXPECT_TRUE(e["payload"].is_null());
  }
  // An answered invoke shows that the loop has caught up, so a surplus event would have arrived
  // before the count is taken again.
  shell.ok("request_review");
  EXPECT_EQ(shell.control->wait_messages("main", is_event, 2)->size(), 2u);
}

TEST(ShellStartupDeathTest, APanicIsReportedThenHandledAsBefore) {
  // The threadsafe style runs the test program afresh for the child instead of only forking, so
  // threads of the parent do not matter.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Order matters in the child: the terminate handler is set before the hook is installed, so it
  // counts as the earlier one. A failed build exits with 3 and prints none of the expected text,
  // so it cannot pass as the expected death.
  EXPECT_DEATH(
      {
        std::set_terminate([] {
          std::fputs("previous handler\n", stderr);
          // A terminate handler must not return, so it ends the process itself.
          std::abort();
        });
        Startup startup;
        startup.backend = std::make_unique<framework::headless::HeadlessBackend>();
        startup.args = {"tessarine"};
        startup.platform = fs::make_platform();
        startup.build_context = [] { return framework::build_app_context(no_assets()); };
        auto built = build_application(std::move(startup));
        if (!built) std::exit(3);
        install_panic_hook(built->app, [](framework::App&, const panicking::PanicInfo& info) noexcept {
          // The message is optional, so a panic without text would print a question mark.
          std::fprintf(stderr, "captured: %s\n", info.message.value_or("?").c_str());
        });
        std::thread([] { throw std::runtime_error("boom"); }).join();
      },
      // The report, the previous panic hook, then the previous terminate handler.
      "captured: boom\nthread '<unnamed>' panicked:\nboom\nprevious handler");
}

}  // namespace
}  // namespace tessarine::lib
