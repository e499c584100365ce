#include "fs/posix/elevated.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "fs/pkexec.h"
#include "fs/posix/owned.h"
#include "support/temp_tree.h"

namespace tessarine::fs::posix {
namespace {

using testing::TempTree;

// A stand-in for pkexec that runs `script` with the elevated command's
// arguments as $1...
std::vector<std::string> stand_in(const std::string& script) { return {"/bin/sh", "-c", script, "sh"}; }

// `program` run through a stand-in running `script`, "installing".
ElevatedRun elevation(const std::string& script, std::vector<std::string> program = {"/usr/bin/true"},
                      std::stop_token stop = {}) {
  ElevatedRun run;
  run.launcher = stand_in(script);
  run.program = std::move(program);
  run.what = "installing";
  run.stop = std::move(stop);
  return run;
}

// What a stand-in writes once "the program runs as root".
const std::string kSaysItRuns = "echo " + std::string(kRunningLine) + "; ";

TEST(RunElevated, MapsEveryWayTheElevationCanEnd) {
  struct Case {
    std::string script;
    Errc code;
    std::string message;  // empty: success
  };
  const std::vector<Case> cases{
      {"exit 0", Errc::Other, ""},
      {"exit 126", Errc::Cancelled, std::string(pkexec::kCancelled)},
      {"exit 127", Errc::AccessDenied, std::string(pkexec::kNotAuthorized)},
      {"echo 'Error executing command as another user: No authentication agent found.' >&2; exit 127",
       Errc::AccessDenied, std::string(pkexec::kNoAgent)},
      {"echo '  E: the package is broken  ' >&2; exit 100", Errc::Io, "E: the package is broken"},
      {"exit 3", Errc::Io, "installing failed with exit code 3"},
      {"kill -TERM $$", Errc::Io, "installing failed with exit code 143"},
      // Once the program runs, pkexec's codes are the program's own.
      {kSaysItRuns + "exit 127", Errc::Io, "installing failed with exit code 127"},
      {kSaysItRuns + "echo 'E: no' >&2; exit 126", Errc::Io, "E: no"},
      {"printf 'a\\377b\\n' >&2; exit 1", Errc::Io, "a\uFFFDb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    auto done = run_elevated(elevation(c.script));
    if (c.message.empty()) {
      EXPECT_TRUE(done) << done.error().chain();
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), c.message);
    EXPECT_EQ(done.error().code(), c.code);
  }
}

TEST(RunElevated, AMissingPkexecReadsAsASentence) {
  ElevatedRun missing = elevation("");
  missing.launcher = {"/nonexistent/pkexec"};
  auto done = run_elevated(missing);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), pkexec::kMissing);
  EXPECT_EQ(done.error().code(), Errc::NotFound);
  // Not startable for another reason: the system's error under what ran.
  missing.launcher = {"/dev/null"};
  auto not_a_program = run_elevated(missing);
  ASSERT_FALSE(not_a_program);
  EXPECT_EQ(not_a_program.error().chain(), "error running /dev/null: Permission denied (os error 13)");
  // Without a launcher (Windows), the program is what could not start.
  missing.launcher.clear();
  missing.program = {"/nonexistent/program"};
  auto no_program = run_elevated(missing);
  ASSERT_FALSE(no_program);
  EXPECT_EQ(no_program.error().chain(), "error running /nonexistent/program: No such file or directory (os error 2)");
}

TEST(RunElevated, HandsTheArgumentsOverAsTheyAre) {
  TempTree temp;
  const std::string record = temp.path("argv");
  // Spaces, quotes and shell words stay single arguments: no shell sees them.
  const std::vector<std::string> argv{"/usr/bin/apt-get", "install", "/tmp/a b/'x'; rm -rf ~.deb", "$(id)"};
  auto done = run_elevated(elevation("printf '%s\\n' \"$@\" > '" + record + "'", argv));
  ASSERT_TRUE(done) << done.error().chain();
  std::ifstream in(record);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "/usr/bin/apt-get\ninstall\n/tmp/a b/'x'; rm -rf ~.deb\n$(id)\n");
}

// pkexec asks on a terminal when no agent runs: the elevation starts it in a
// session of its own, with no terminal to ask on, and hands it its input.
TEST(RunProgram, StartsInASessionOfItsOwnWithItsInput) {
  std::string output;
  RunOptions options;
  options.input = "the paths";
  options.output = &output;
  options.new_session = true;
  auto ran = run_program({"/bin/sh", "-c",
                          "read -r _ _ _ _ _ session _ < /proc/$$/stat; echo \"$session $$\"; "
                          "(exec 3</dev/tty) 2>/dev/null && echo 'a terminal'; cat"},
                         options);
  ASSERT_TRUE(ran) << ran.error().chain();
  EXPECT_EQ(ran->code, 0U) << ran->error_output;
  const std::string first_line = output.substr(0, output.find('\n'));
  const std::string pid = first_line.substr(first_line.find(' ') + 1);
  EXPECT_EQ(output, pid + " " + pid + "\nthe paths");
}

// Called off while it waits: a program that may still be signalled ends by
// SIGTERM; one that may not (pkexec once it is root) ends when it finds its
// output closed. Either way the exit says it was stopped.
TEST(RunProgram, AStopEndsItBySignalOrByItsClosedOutput) {
  TempTree temp;
  const std::string waiting = temp.path("waiting");
  ASSERT_EQ(::mkfifo(waiting.c_str(), 0600), 0);
  const std::vector<std::string> scripts{
      "echo > '" + waiting + "'; exec sleep 600",
      "trap '' TERM; echo > '" + waiting + "'; while echo still; do sleep 0.05; done; exit 9"};
  for (const std::string& script : scripts) {
    SCOPED_TRACE(script);
    std::stop_source stop;
    std::jthread caller([&] {
      std::ifstream(waiting).get();
      stop.request_stop();
    });
    RunOptions options;
    options.stop = stop.get_token();
    auto ran = run_program({"/bin/sh", "-c", script}, options);
    caller.join();
    ASSERT_TRUE(ran) << ran.error().chain();
    EXPECT_TRUE(ran->stopped);
    EXPECT_NE(ran->code, 0U);
  }
  auto done = run_elevated(elevation("exit 0", {"/usr/bin/true"}, std::stop_source().get_token()));
  EXPECT_TRUE(done) << "not stopped: no effect";
}

// The program's input is a socket whose other end only this process holds:
// it hangs up at the stop and not before, even for a program out of reach
// of the stop's signal whose output another holder keeps open for reading.
TEST(RunProgram, AStopHangsUpTheInputWhoeverHoldsTheOutput) {
  TempTree temp;
  const std::string waiting = temp.path("waiting");
  ASSERT_EQ(::mkfifo(waiting.c_str(), 0600), 0);
  const std::string script =
      "import os, select, signal, sys\n"
      "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
      "held = os.open('/proc/self/fd/1', os.O_RDONLY | os.O_NONBLOCK)\n"
      "sys.stdin.buffer.read()\n"
      "line = select.poll()\n"
      "line.register(0, 0)\n"
      "if line.poll(0): sys.exit(3)\n"
      "open(sys.argv[1], 'w').write('\\n')\n"
      "line.poll()\n"
      "sys.exit(7)\n";
  std::stop_source stop;
  std::jthread caller([&] {
    std::ifstream(waiting).get();
    stop.request_stop();
  });
  RunOptions options;
  options.input = "the paths";
  options.stop = stop.get_token();
  auto ran = run_program({"/usr/bin/python3", "-c", script, waiting}, options);
  caller.join();
  ASSERT_TRUE(ran) << ran.error().chain();
  EXPECT_TRUE(ran->stopped);
  EXPECT_EQ(ran->code, 7U) << ran->error_output;
}

// An elevation called off while pkexec asks is cancelled; once the program
// runs as root the stop cannot reach it, and what it then does is told.
TEST(RunElevated, AStopThatCannotReachTheProgramLeavesItsOutcome) {
  TempTree temp;
  const std::string waiting = temp.path("waiting");
  ASSERT_EQ(::mkfifo(waiting.c_str(), 0600), 0);
  // Out of reach of the stop once it runs: SIGTERM ignored, and it goes on
  // after finding its output closed.
  const std::string unreachable = "trap '' TERM PIPE; " + kSaysItRuns + "echo > '" + waiting +
                                  "'; while echo still 2>/dev/null; do sleep 0.05; done; ";
  struct Case {
    std::string script;
    std::string message;  // empty: success
  };
  const std::vector<Case> cases{
      {"echo > '" + waiting + "'; exec sleep 600", std::string(pkexec::kCancelled)},
      {unreachable + "echo 'E: the package is broken' >&2; exit 100", "E: the package is broken"},
      {unreachable + "exit 0", ""},
      // What a program that watches its output says when it was stopped.
      {unreachable + "exit 143", std::string(pkexec::kCancelled)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    std::stop_source stop;
    std::jthread caller([&] {
      std::ifstream(waiting).get();
      stop.request_stop();
    });
    auto done = run_elevated(elevation(c.script, {"/usr/bin/true"}, stop.get_token()));
    caller.join();
    if (c.message.empty()) {
      EXPECT_TRUE(done) << done.error().chain();
      continue;
    }
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message(), c.message);
    EXPECT_EQ(done.error().code(), c.message == pkexec::kCancelled ? Errc::Cancelled : Errc::Io);
  }
}

// The wait ends with the program, not with its pipes: a process it left
// behind holding them (a daemon a package's script started, or another
// process that opened them) delays nothing, with or without a stop.
TEST(RunProgram, EndsWithTheProgramWhoeverHoldsItsPipes) {
  TempTree temp;
  const std::string waiting = temp.path("waiting");
  const std::string left_behind = temp.path("left-behind");
  ASSERT_EQ(::mkfifo(waiting.c_str(), 0600), 0);
  // The process left behind holds standard output and error.
  const std::string leave = "sleep 30 & echo $! > '" + left_behind + "'; echo 'E: broken' >&2; ";
  struct Case {
    std::string name;
    std::string script;
    bool stop;
  };
  const std::vector<Case> cases{
      {"ends by itself", leave + "exit 3", false},
      {"ends when stopped", leave + "trap 'exit 3' TERM; echo > '" + waiting + "'; while :; do sleep 0.05; done",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::stop_source stop;
    std::jthread caller;
    if (c.stop) {
      caller = std::jthread([&] {
        std::ifstream(waiting).get();
        stop.request_stop();
      });
    }
    std::string output;
    RunOptions options;
    options.output = &output;
    options.stop = stop.get_token();
    const auto started = std::chrono::steady_clock::now();
    auto ran = run_program({"/bin/sh", "-c", c.script}, options);
    const auto took = std::chrono::steady_clock::now() - started;
    if (caller.joinable()) caller.join();
    std::ifstream pid_file(left_behind);
    pid_t pid = 0;
    if (pid_file >> pid && pid > 0) ::kill(pid, SIGKILL);
    ASSERT_TRUE(ran) << ran.error().chain();
    EXPECT_EQ(ran->code, 3U);
    EXPECT_EQ(ran->stopped, c.stop);
    // What it wrote before it ended is kept.
    EXPECT_EQ(ran->error_output, "E: broken\n");
    // Far below the 30 s the process left behind holds the pipes, on a loaded machine too.
    EXPECT_LT(took, std::chrono::seconds(15));
  }
}

// The program's first line tells that it runs with the rights; nothing else does.
TEST(RunProgram, TellsWhenTheProgramSaysItRuns) {
  const std::string line(kRunningLine);
  struct Case {
    std::string script;
    bool running;
  };
  const std::vector<Case> cases{
      {"echo " + line + "; echo more", true},
      {"printf '%s\\n' " + line + " >&2", false},
      {"echo other; echo " + line, false},
      {"printf " + line, false},
      {"echo " + line + "-and-more", false},
      {"exit 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    int told = 0;
    RunOptions options;
    options.on_running = [&] { ++told; };
    auto ran = run_program({"/bin/sh", "-c", c.script}, options);
    ASSERT_TRUE(ran) << ran.error().chain();
    EXPECT_EQ(told, c.running ? 1 : 0);
    EXPECT_EQ(ran->running, c.running);
  }
}

// What pkexec may run as root: only a program that only root can change.
TEST(RootOwnedProgram, OnlyRootCanChangeItOrAnyFolderAbove) {
  auto env = check_root_owned_program("/usr/bin/env");
  ASSERT_TRUE(env) << env.error().chain();
  EXPECT_TRUE(S_ISREG(env->st_mode));
  struct Case {
    std::string path;
    std::string error;
  };
  TempTree temp;
  temp.write_file("program", 10);
  const std::vector<Case> cases{
      // On a merged /usr, /bin is a link to usr/bin.
      {"/bin/env", "Too many levels of symbolic links (os error 40)"},
      {"/usr/../usr/bin/env", "not a program's path: \"/usr/../usr/bin/env\""},
      {"/usr/bin", "\"/usr/bin\" can be changed by another user than root"},
      {"/usr/bin/no-such-program", "No such file or directory (os error 2)"},
      {"relative/program", "not an absolute path: \"relative/program\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto checked = check_root_owned_program(c.path);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().chain(), c.error);
  }
  // The temporary folder is everyone's to write.
  auto in_temp = check_root_owned_program(temp.path("program"));
  ASSERT_FALSE(in_temp);
  EXPECT_EQ(in_temp.error().code(), Errc::AccessDenied);
}

TEST(RootOwnedProgram, RefusesWhatAnotherUserMayWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "making root's folders needs root";
  // A folder of root's in /run, which only root may write.
  char name[] = "/run/tessarine-test-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string folder = name;
  const std::string program = folder + "/tessarine";
  std::ofstream(program) << "#!/bin/sh\n";
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  EXPECT_TRUE(check_root_owned_program(program));
  struct Step {
    std::string what;
    std::function<void()> make;
    std::function<void()> undo;
    std::string changeable;
  };
  const std::vector<Step> steps{
      {"the program writable by its group", [&] { ::chmod(program.c_str(), 0775); },
       [&] { ::chmod(program.c_str(), 0755); }, program},
      {"the program another user's", [&] { (void)::chown(program.c_str(), 65534, 0); },
       [&] { (void)::chown(program.c_str(), 0, 0); }, program},
      {"its folder another user's", [&] { (void)::chown(folder.c_str(), 65534, 0); },
       [&] { (void)::chown(folder.c_str(), 0, 0); }, folder},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.make();
    auto checked = check_root_owned_program(program);
    step.undo();
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().chain(), tessarine::quoted(step.changeable) + " can be changed by another user than root");
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tessarine::fs::posix
