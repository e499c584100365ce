#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "analytics/event.h"
#include "base/panic.h"
#include "framework/app.h"

// Exception reports: a panic of this program becomes a report that goes out
// as an "exception" event, and every report, the page's included, is bounded
// and stripped of file-system paths before it is queued.
namespace tessarine::analytics {

inline constexpr std::string_view kPanicKind = "panic";
inline constexpr std::string_view kPanicMessage = "panic";  // a panic without text
inline constexpr std::string_view kPanicLocationFunction = "panic location";
inline constexpr std::string_view kPathMark = "<path>";
// How long each backend may deliver after a panic.
inline constexpr std::chrono::seconds kCrashFlushLimit{2};

inline constexpr std::size_t kMaxReportFrames = 40;
inline constexpr std::size_t kKindLimit = 200;
inline constexpr std::size_t kMessageLimit = 500;
inline constexpr std::size_t kFrameTextLimit = 200;

// The body of the panic hook, on the panicking thread: while the managed
// Analytics state is enabled and has a backend, queues the report of the
// panic (from_panic) and gives every backend, in order, its crash flush of
// 2 s (so the thread is held about 2.2 s per backend at most). A panic on a
// thread that is already reporting one is not reported. The caller runs the
// previous hook afterwards. Never throws.
void capture_panic(framework::App& app, const panicking::PanicInfo& info) noexcept;

// The unscrubbed report of a panic of this thread: kind "panic", the text
// payload as message ("panic" without one), the native source, not handled;
// the frames are the panic's location ("panic location", its file and line)
// and then this thread's stack, innermost call first, without the frames of
// the capture itself. A panic without a recorded location (an exception that
// reached std::terminate) takes the location of the first frame left that
// names a file.
[[nodiscard]] ExceptionProperties from_panic(const panicking::PanicInfo& info);

// from_panic with the stack given as text (see parse_stack_text).
[[nodiscard]] ExceptionProperties report_from_stack(const panicking::PanicInfo& info,
                                                    std::string_view stack_text);

// Reads a rendered stack: "<index>: <name>" opens a frame (the index may be
// empty), "at <file>:<line>[:<column>]" gives the last frame read its file
// and line (a location before any frame is ignored; a later one replaces an
// earlier one). Lines are trimmed; others are ignored. The location is taken
// apart from the right so that a drive letter stays in the file; without a
// column (the form the stack capture writes) it is file and line.
[[nodiscard]] std::vector<ExceptionFrame> parse_stack_text(std::string_view text);

// Drops the leading frames that belong to the stack capture, the panic
// machinery and the hook; none when every frame does.
[[nodiscard]] std::vector<ExceptionFrame> drop_capture_frames(std::vector<ExceptionFrame> frames);

// Bounds and anonymises a report before it is queued: kind (at most 200
// characters) and message (500) with their paths replaced, the first 40
// frames, each function with its paths replaced (200) and each file cleaned
// by clean_frame_file (200). Source and handled unchanged.
[[nodiscard]] ExceptionProperties scrub_exception(ExceptionProperties report);

// Replaces `text` from its first path on by "<path>": a path begins at '/'
// followed by a letter, digit, '.' or '_', at "~/", at a drive ("C:/" or
// "C:\") or at "file://". A file name may hold any character but NUL (": ",
// commas, quotes, spaces, line feeds), so nothing after a path's start can be
// told apart from the path, and everything after it goes with it.
[[nodiscard]] std::string scrub_paths(std::string_view text);

// A frame's file in its project-relative form: without query and fragment,
// '\' as '/', from the last "/src/" on ("src/..."), else from the last
// "/assets/" on ("assets/..."), else its last component.
[[nodiscard]] std::string clean_frame_file(std::string_view file);

// The first `limit` characters (Unicode scalar values) of `text`, followed by
// "…" when it was longer.
[[nodiscard]] std::string truncate_chars(std::string text, std::size_t limit);

}  // namespace tessarine::analytics
