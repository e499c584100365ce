/*
 * Checks how a panic becomes a crash report and how private text is taken out of it. Stack text is
 * parsed into frames, the leading frames of the capture itself are dropped, and a frame for the
 * panic's location is put in front; scrubbing then cuts paths, long texts and surplus frames. Most
 * tests feed literal text to one of these steps, so their results don't depend on the build. The
 * last two use the real stack, and the one that panics swaps the panic hook for its own and must
 * put the old one back.
 */
#include "analytics/exception/report.h"

#include <gtest/gtest.h>

#include "analytics/exception/backtrace.h"
#include "base/panic.h"

namespace tessarine::analytics {
namespace {

using panicking::Location;
using panicking::PanicInfo;

// One row of a table test. The views point at string literals, which live as long as the program,
// so rows own nothing.
struct Case {
  std::string_view input;
  std::string_view expected;
};

// A name may hold anything but NUL, so a path takes the rest of the text
// with it, whatever follows its start.
TEST(ScrubPaths, APathTakesTheRestOfTheText) {
  // What stands before the path stays, such as an opening quote or bracket; what follows goes,
  // including closing quotes and line breaks. A drive letter belongs to the path, so
  // "[C:\Users\ana\x] y" keeps only "[". The file scheme goes whole, while "https" loses its last
  // letter because "s:/" reads like a drive.
  const Case cases[] = {
      {"can't open /home/ana/Photos/x.db now", "can't open <path>"},
      {"couldn't open /home/alice/Project: Merger with Acme Corp, draft/plan.pdf \u2026 "
       "/tmp/a\"secret name",
       "couldn't open <path>"},
      {"open '/home/ana/a b.txt' failed", "open '<path>"},
      {"read /var/x, then gave up", "read <path>"},
      {"lost /srv/x: permission denied", "lost <path>"},
      {"at (~/notes/it's) mine) and more", "at (<path>"},
      {"[C:\\Users\\ana\\x] y", "[<path>"},
      {"one\n/two/three\nfour", "one\n<path>"},
      {"name \"~/a \"quoted\", b\" here", "name \"<path>"},
      {"names /a\nb, /c: d", "names <path>"},
      {"read/write failed", "read<path>"},
      // No path: '/' between spaces, '~' alone, '/' at the very end.
      {"a / b", "a / b"},
      {"~ and ~x", "~ and ~x"},
      {"ends with /", "ends with /"},
      // A web address: the scheme's last letter starts the path.
      {"see https://example.com/x", "see http<path>"},
      {"file:///tmp/x", "<path>"},
      // A letter of another script after '/' starts a path.
      {"/\u00e9t\u00e9/x", "<path>"},
      {"C:/x", "<path>"},
  };
  for (const Case& c : cases) {
    // The rows share one expectation, so a failure needs the input beside it to show which row
    // broke.
    SCOPED_TRACE(c.input);
    EXPECT_EQ(scrub_paths(c.input), c.expected);
  }
}

TEST(CleanFrameFile, KeepsTheProjectRelativePart) {
  // The last "/src/" decides: "/a/src/b/src/c.rs" gives "src/c.rs". It wins over "assets"
  // whichever comes first, and without either only the file name stays. The folder needs a
  // separator before it, so "src\x\y.rs" gives "y.rs". Backslashes become slashes, and a web
  // address loses its query and fragment.
  const Case cases[] = {
      {"C:\\w\\app\\src\\analytics\\mod.rs", "src/analytics/mod.rs"},
      {"/a/src/b/src/c.rs", "src/c.rs"},
      {"tessarine://localhost/assets/index-3f2a.js?v=2#top", "assets/index-3f2a.js"},
      {"/a/src/assets/x.js", "src/assets/x.js"},
      {"/a/assets/src/x.js", "src/x.js"},
      {"src\\x\\y.rs", "y.rs"},
      {"dir/", ""},
      {"main.cpp", "main.cpp"},
      {"../src/lib/setup.cpp", "src/lib/setup.cpp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(clean_frame_file(c.input), c.expected);
  }
}

TEST(TruncateChars, CountsCharactersAndMarksACut) {
  // The limit doesn't count the mark: 201 letters become 200 and an ellipsis, 201 characters in
  // all. A text of exactly 200 stays unmarked.
  EXPECT_EQ(truncate_chars(std::string(200, 'a'), 200), std::string(200, 'a'));
  EXPECT_EQ(truncate_chars(std::string(201, 'a'), 200), std::string(200, 'a') + "\u2026");
  // Characters outside ASCII count as one each.
  const std::string accents = "\u00e9\u00e9\u00e9";
  EXPECT_EQ(truncate_chars(accents, 3), accents);
  // Each accented letter takes two bytes, so the cut has to fall after byte four. Cutting after
  // two bytes would keep one letter, and an odd count would split one.
  EXPECT_EQ(truncate_chars(accents, 2), "\u00e9\u00e9\u2026");
  EXPECT_EQ(truncate_chars("", 0), "");
}

TEST(ParseStackText, ReadsFramesAndTheirLocations) {
  // A numbered line opens a frame and an "at" line gives the latest frame its place. Of "12:5" the
  // line is kept and the column dropped.
  const auto frames = parse_stack_text(
      "   0: a::b\n"
      "             at /w/src/x.rs:12:5\n"
      "   1: c\n");
  const std::vector<ExceptionFrame> expected = {{"a::b", "/w/src/x.rs", 12}, {"c", "", std::nullopt}};
  EXPECT_EQ(frames, expected);
}

TEST(ParseStackText, LinesItIgnoresOrReplaces) {
  const auto frames = parse_stack_text(
      "at /early.cpp:1\n"      // before any frame: ignored
      "0: first\r\n"
      "  at /a.cpp:1:1\n"
      "  at /b.cpp:2:2\n"      // replaces the first location
      "7: \n"                  // an empty name: no frame
      "x1: not a frame\n"
      ": unnumbered\n"
      "  at C:\\w\\src\\x.rs:12:5\n"
      "2: plus\n  at /p.cpp:+7:1\n"
      "3: huge\n  at /h.cpp:4294967296:1\n"
      "4: no column\n  at /work/src/lib/setup.cpp:41\n"
      "5: drive without column\n  at C:\\w\\x.cpp:9\n"
      "6: last line");
  // The number before the colon may be missing, but "x1" is no number and opens no frame.
  // 4294967296 is one more than 32 bits hold, so "huge" keeps its file and loses its line. With a
  // single number at the end that number is the line, and the colon after a drive letter stays in
  // the file. The last line counts without a line break.
  const std::vector<ExceptionFrame> expected = {
      {"first", "/b.cpp", 2},
      {"unnumbered", "C:\\w\\src\\x.rs", 12},
      {"plus", "/p.cpp", 7},
      {"huge", "/h.cpp", std::nullopt},
      {"no column", "/work/src/lib/setup.cpp", 41},
      {"drive without column", "C:\\w\\x.cpp", 9},
      {"last line", "", std::nullopt},
  };
  EXPECT_EQ(frames, expected);
}

TEST(DropCaptureFrames, DropsOnlyTheLeadingMachinery) {
  // Only the name is filled in, since the names alone tell machinery from other code in this test.
  auto frame = [](std::string function) { return ExceptionFrame{std::move(function), "", std::nullopt}; };
  // The names come in several shapes: bare, qualified with parameters, with an ABI tag, and as a
  // lambda inside the installer. The first seven go; the scan ends at walk(), so the two from
  // there on stay.
  const std::vector<ExceptionFrame> stack = {
      frame("tessarine::analytics::capture_backtrace_text[abi:cxx11]()"),
      frame("from_panic"),
      frame("tessarine::analytics::capture_panic(tessarine::framework::App&, ...)"),
      frame("tessarine::lib::install_panic_hook(...)::{lambda(...)#1}::operator()(...) const"),
      frame("tessarine::panicking::Hook::operator()(tessarine::panicking::PanicInfo const&) const"),
      frame("std::terminate()"),
      frame("__cxa_throw"),
      frame("tessarine::disk::walk()"),
      frame("tessarine::panicking::panic(...)"),  // after the first other frame: stays
  };
  const auto kept = drop_capture_frames(stack);
  // Stops the test here if the count is wrong, because the next lines index into the vector.
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].function, "tessarine::disk::walk()");
  EXPECT_EQ(kept[1].function, "tessarine::panicking::panic(...)");

  // Nothing but machinery: nothing is dropped.
  const std::vector<ExceptionFrame> only = {frame("from_panic"), frame("capture_panic")};
  EXPECT_EQ(drop_capture_frames(only), only);
}

TEST(ReportFromStack, APanicWithTextAndLocation) {
  const PanicInfo info{"boom", Location{"/w/src/disk/walk.cpp", 88, 7}};
  // Frame 0 is capture machinery and goes. The location frame is added even though walk() names
  // the same file and line, so two equal places remain.
  const auto report = report_from_stack(info, "0: capture_panic\n1: tessarine::disk::walk()\n  at /w/src/disk/walk.cpp:88\n");
  EXPECT_EQ(report.kind, "panic");
  EXPECT_EQ(report.message, "boom");
  EXPECT_EQ(report.source, ExceptionSource::Native);
  EXPECT_FALSE(report.handled);
  const std::vector<ExceptionFrame> expected = {
      {"panic location", "/w/src/disk/walk.cpp", 88},
      {"tessarine::disk::walk()", "/w/src/disk/walk.cpp", 88}};
  EXPECT_EQ(report.frames, expected);
}

TEST(ReportFromStack, WithoutTextOrLocation) {
  // An exception that reached std::terminate: no location is recorded, so the
  // first frame that names a file gives it; a payload without text is "panic".
  const auto report = report_from_stack(
      PanicInfo{}, "0: std::terminate()\n1: __cxa_throw\n2: f()\n3: g()\n  at /w/src/g.cpp:3\n");
  EXPECT_EQ(report.message, "panic");
  // The location frame, f() and g(): a frame that lends its place also stays in the list.
  ASSERT_EQ(report.frames.size(), 3u);
  EXPECT_EQ(report.frames[0], (ExceptionFrame{"panic location", "/w/src/g.cpp", 3}));
  EXPECT_EQ(report.frames[1].function, "f()");

  // No stack at all: only the location frame.
  EXPECT_EQ(report_from_stack(PanicInfo{"x", Location{"a.cpp", 1, 1}}, "").frames,
            (std::vector<ExceptionFrame>{{"panic location", "a.cpp", 1}}));
}

TEST(ScrubException, BoundsAndCleansEveryPart) {
  ExceptionProperties report;
  report.source = ExceptionSource::Webview;
  report.handled = true;
  // The 300 letters follow the path without a gap and vanish with it, so the result is short and
  // carries no cut mark.
  report.kind = "Error at /home/ana/x" + std::string(300, 'k');
  report.message = "can't read /home/ana/secret.txt";
  // Five more frames than a report keeps. The first 40 survive, so index 39 is the last.
  for (int i = 0; i < 45; ++i) {
    report.frames.push_back({"f" + std::to_string(i) + " in /home/ana/lib.so", "/home/ana/app/src/x" +
                             std::to_string(i) + ".cpp?q", static_cast<std::uint32_t>(i)});
  }
  // This name holds no path, so only the length limit acts on it.
  report.frames[0].function = std::string(250, 'n');
  const auto scrubbed = scrub_exception(report);
  EXPECT_EQ(scrubbed.kind, "Error at <path>");
  EXPECT_EQ(scrubbed.message, "can't read <path>");
  EXPECT_EQ(scrubbed.source, ExceptionSource::Webview);
  EXPECT_TRUE(scrubbed.handled);
  ASSERT_EQ(scrubbed.frames.size(), 40u);
  EXPECT_EQ(scrubbed.frames[0].function, std::string(200, 'n') + "\u2026");
  // Both parts of a frame are treated: the name loses its path, and the file is reduced from
  // "/home/ana/app/src/x39.cpp?q" to its project part.
  EXPECT_EQ(scrubbed.frames[39], (ExceptionFrame{"f39 in <path>", "src/x39.cpp", 39}));

  const std::string long_file = "/w/src/" + std::string(300, 'd');
  report.frames = {{"f", long_file, std::nullopt}};
  report.message = std::string(600, 'm');
  const auto cut = scrub_exception(report);
  // The file is shortened to its project part before it is cut: "src/" takes 4 of the 200
  // characters and leaves 196 for the rest. Cutting first would have spent three of them on "/w/".
  EXPECT_EQ(cut.frames[0].file, "src/" + std::string(196, 'd') + "\u2026");
  // A message may have 500 characters, where function names and files stop at 200.
  EXPECT_EQ(cut.message, std::string(500, 'm') + "\u2026");
}

// A real panic on this thread, reported by a hook made the way the
// application's installer makes it (a closure that is never inlined).
[[gnu::noinline]] void faulty_step() { tessarine::panic("the walk lost its parent"); }

// The hook keeps the bare pointer, so the target must outlive the hook's installation. Being kept
// out of line gives the closure a stack frame of its own, which the report then has to drop.
void install_test_panic_hook(std::optional<ExceptionProperties>* report) {
  panicking::set_hook([report](const PanicInfo& info)
                          __attribute__((noinline)) { *report = from_panic(info); });
}

TEST(FromPanic, TheStackStartsAtTheCodeThatPanicked) {
  auto previous = panicking::take_hook();
  std::optional<ExceptionProperties> report;
  install_test_panic_hook(&report);
  EXPECT_THROW(faulty_step(), panicking::Panic);
  // Restored before the first ASSERT, which would leave the test early and keep a hook that points
  // at a dead local variable.
  panicking::set_hook(std::move(previous));

  ASSERT_TRUE(report);
  EXPECT_EQ(report->message, "the walk lost its parent");
  ASSERT_GE(report->frames.size(), 2u);
  EXPECT_EQ(report->frames[0].function, "panic location");
  // The recorded path depends on how the build named the file, so only the cleaned name is
  // compared.
  EXPECT_EQ(clean_frame_file(report->frames[0].file), "exception_report_test.cpp");
  // The capture, the hook and the panic machinery are gone: the first stack
  // frame is the code that panicked.
  EXPECT_NE(report->frames[1].function.find("faulty_step"), std::string::npos)
      << report->frames[1].function;
}

TEST(CaptureBacktraceText, NamesThisFunctionWithItsFile) {
  const auto frames = parse_stack_text(capture_backtrace_text());
  ASSERT_FALSE(frames.empty());
  // GoogleTest builds the class name of a test from the suite name, so this text appears in the
  // symbol of the running test. The function under test is spelled in snake case and doesn't
  // match.
  const auto here = std::find_if(frames.begin(), frames.end(), [](const ExceptionFrame& f) {
    return f.function.find("CaptureBacktraceText") != std::string::npos;
  });
  ASSERT_NE(here, frames.end());
  EXPECT_EQ(clean_frame_file(here->file), "exception_report_test.cpp");
  EXPECT_TRUE(here->line.has_value());
}

}  // namespace
}  // namespace tessarine::analytics
