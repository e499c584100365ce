// A fault of the real program: panic_report_helper runs the setup hook with
// analytics pointed at a fake capture server on 127.0.0.1 and faults on a
// thread of its own; the report must reach the server, and the process must
// end although the server may never answer.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "capture_server.h"
#include "framework/build_kind.h"
#include "lib_support.h"
#include "support/temp_tree.h"

extern char** environ;

namespace tessarine::lib {
namespace {

using analytics::fake::CaptureServer;
using nlohmann::json;
using testing::ScopedEnv;
using TempTree = tessarine::testing::TempTree;

// Runs the helper with `mode` and waits for its end (a guard of 60 s turns a
// hang into a failure; it is never what makes the test pass). The exit code,
// or 128 + the signal that ended it; -1 when it could not be started or hung.
int run_helper(const std::string& mode, const CaptureServer& server, const TempTree& home) {
  ScopedEnv key("TESSARINE_POSTHOG_KEY", "phc_test");
  ScopedEnv host("TESSARINE_POSTHOG_HOST", server.origin());
  ScopedEnv config("XDG_CONFIG_HOME", home.path("config"));
  ScopedEnv data("XDG_DATA_HOME", home.path("data"));
  std::vector<std::string> argv = {TESSARINE_PANIC_REPORT_HELPER, mode};
  std::vector<char*> raw;
  for (std::string& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return -1;
  auto ended = std::async(std::launch::async, [pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  });
  if (ended.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    kill(pid, SIGKILL);
    ended.wait();
    return -1;
  }
  return ended.get();
}

// The "$exception" events among everything the server received.
std::vector<json> exception_events(const CaptureServer& server) {
  std::vector<json> found;
  for (const json& event : server.events()) {
    if (event.value("event", "") == "$exception") found.push_back(event);
  }
  return found;
}

// The helper reaches the test's server only through the environment, which
// a shipped build ignores.
constexpr const char* kNeedsTestBuild =
    "a build without TESSARINE_TEST_OVERRIDES ignores the test's analytics host";

TEST(PanicReport, AFaultOnAThreadReachesTheServerScrubbedAndThenEndsTheProcess) {
  if (!framework::test_overrides_allowed()) GTEST_SKIP() << kNeedsTestBuild;
  for (const std::string mode : {"throw", "panic"}) {
    SCOPED_TRACE(mode);
    CaptureServer server;
    TempTree home;
    const auto started = std::chrono::steady_clock::now();
    const int code = run_helper(mode, server, home);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(code, 128 + SIGABRT);
    std::printf("%s: the helper ended after %lld ms\n", mode.c_str(),
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

    const auto reports = exception_events(server);
    ASSERT_EQ(reports.size(), 1u);  // reported once, the panic mode included
    const json& properties = reports[0]["properties"];
    EXPECT_EQ(properties["$exception_level"], "error");
    EXPECT_EQ(properties["source"], "native");
    const json& exception = properties["$exception_list"][0];
    EXPECT_EQ(exception["type"], "panic");
    EXPECT_EQ(exception["value"], mode == "throw" ? "index broken at <path>"
                                                  : "the index lost its root in <path>");
    EXPECT_EQ(exception["mechanism"]["handled"], false);

    // Outermost call first: the panic's location comes last.
    const json& frames = exception["stacktrace"]["frames"];
    ASSERT_GE(frames.size(), 3u);
    const json& location = frames.back();
    EXPECT_EQ(location["function"], "panic location");
    EXPECT_EQ(location["filename"], "panic_report_helper.cpp");
    EXPECT_TRUE(location["lineno"].is_number());
    EXPECT_EQ(location["in_app"], false);

    bool faulty_function = false;
    bool own_source = false;
    for (const json& frame : frames) {
      const std::string file = frame["filename"];
      EXPECT_EQ(frame["in_app"], file.starts_with("src/")) << file;
      EXPECT_EQ(file.find("/home/"), std::string::npos);
      if (frame["function"].get<std::string>().find("rebuild_index") != std::string::npos) {
        faulty_function = true;
      }
      // The thread that ran the body is the program's own.
      if (file == "src/base/thread_owner.cpp") own_source = true;
    }
    EXPECT_TRUE(faulty_function) << frames.dump(1);
    EXPECT_TRUE(own_source) << frames.dump(1);
    // The capture and the hook are not among the frames.
    EXPECT_EQ(frames.dump().find("capture_panic"), std::string::npos);
  }
}

TEST(PanicReport, AServerThatNeverAnswersDoesNotKeepTheProcessAlive) {
  if (!framework::test_overrides_allowed()) GTEST_SKIP() << kNeedsTestBuild;
  CaptureServer server;
  server.hold();
  TempTree home;
  EXPECT_EQ(run_helper("throw", server, home), 128 + SIGABRT);
  // The delivery had begun: the report was on its way when the process ended.
  EXPECT_GE(server.requests(), 1u);
  server.release();
}

// Raises a panic on this thread in a started shell: what its analytics got,
// and what the hook before the application's wrote to standard error.
struct AfterPanic {
  std::vector<analytics::ExceptionProperties> reports;
  std::string previous_hook_output;
};

AfterPanic panic_in_shell(bool analytics_enabled) {
  testing::ShellOptions options;
  options.analytics_enabled = analytics_enabled;
  testing::Shell shell(std::move(options));
  AfterPanic after;
  ::testing::internal::CaptureStderr();
  EXPECT_THROW(tessarine::panic("the tree lost a node"), panicking::Panic);
  after.previous_hook_output = ::testing::internal::GetCapturedStderr();
  for (const analytics::Event& event : shell.analytics_backend->events()) {
    if (const auto* report = std::get_if<analytics::ExceptionProperties>(&event.record)) {
      after.reports.push_back(*report);
    }
  }
  return after;
}

TEST(PanicHook, APanicAfterStartUpIsReportedAndThenHandledByThePreviousHook) {
  const AfterPanic after = panic_in_shell(true);
  ASSERT_EQ(after.reports.size(), 1u);
  const auto& report = after.reports[0];
  EXPECT_EQ(report.kind, "panic");
  EXPECT_EQ(report.message, "the tree lost a node");
  ASSERT_FALSE(report.frames.empty());
  EXPECT_EQ(report.frames[0].function, "panic location");
  EXPECT_EQ(report.frames[0].file, "panic_report_test.cpp");  // scrubbed: the last component
  EXPECT_NE(after.previous_hook_output.find("panicked at"), std::string::npos);
  EXPECT_NE(after.previous_hook_output.find("the tree lost a node"), std::string::npos);
}

TEST(PanicHook, WithAnalyticsOffNothingIsReportedButThePreviousHookRuns) {
  const AfterPanic after = panic_in_shell(false);
  EXPECT_TRUE(after.reports.empty());
  EXPECT_NE(after.previous_hook_output.find("the tree lost a node"), std::string::npos);
}

}  // namespace
}  // namespace tessarine::lib
