#include "analytics/exception/report.h"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

#include "analytics/analytics.h"
#include "analytics/exception/backtrace.h"

namespace tessarine::analytics {

namespace {

// True on the thread while it builds, queues or flushes a report.
thread_local bool t_in_panic_report = false;

// One character of UTF-8 text: its scalar value and its length in bytes. A
// byte that begins no valid sequence is a character of its own (U+FFFD).
struct Char {
  char32_t value;
  std::size_t length;
};

Char decode(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length = 0;
  char32_t value = 0;
  char32_t least = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (at + length > text.size()) return {0xFFFD, 1};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return {0xFFFD, 1};
  }
  return {value, length};
}

// The start of the character that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
  std::size_t at = end - 1;
  while (at > 0 && end - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  if (at + decode(text, at).length != end) return end - 1;  // a stray byte
  return at;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Char c = decode(text, begin);
    if (!is_white_space(c.value)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    if (!is_white_space(decode(text, start).value)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

// Letters and digits of every script, as the C library's Unicode locale
// classes them (letters, decimal digits and the letter-like numbers).
bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (unicode == static_cast<locale_t>(0) || c == 0xFFFD) return false;
  return iswalnum_l(static_cast<wint_t>(c), unicode) != 0;
}

bool is_ascii_letter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

bool begins_path(std::string_view text, std::size_t at) {
  const char c = text[at];
  const std::size_t next = at + 1;
  if (c == '/' && next < text.size()) {
    const Char following = decode(text, next);
    return following.value == '.' || following.value == '_' || is_alphanumeric(following.value);
  }
  if (c == '~') return next < text.size() && text[next] == '/';
  if (is_ascii_letter(c) && at + 2 < text.size() && text[next] == ':' &&
      (text[at + 2] == '/' || text[at + 2] == '\\')) {
    return true;
  }
  return text.substr(at).starts_with("file://");
}

// An unsigned 32-bit decimal number, '+' allowed in front.
std::optional<std::uint32_t> read_line_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool looks_like_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "<file>:<line>:<column>" or "<file>:<line>", taken apart from the right.
// The column form needs a number between the last two colons; otherwise the
// text is file and line, so that "C:\x.cpp:12" keeps its drive.
void read_location(std::string_view location, ExceptionFrame& frame) {
  const std::size_t last = location.rfind(':');
  if (last == std::string_view::npos) {
    frame.file = std::string(location);
    frame.line = std::nullopt;
    return;
  }
  const std::string_view rest = location.substr(0, last);
  const std::size_t before = rest.rfind(':');
  if (before != std::string_view::npos && looks_like_number(rest.substr(before + 1))) {
    frame.file = std::string(rest.substr(0, before));
    frame.line = read_line_number(rest.substr(before + 1));
  } else {
    frame.file = std::string(rest);
    frame.line = read_line_number(location.substr(last + 1));
  }
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The names of the frames a report leaves out at the top of the stack: the
// stack capture (libbacktrace and ours), the panic machinery (its own
// namespace, std::terminate and the C++ runtime's throw and terminate code,
// the unwinder) and the report's own functions.
constexpr std::array<std::string_view, 8> kCaptureNames = {
    "backtrace", "tessarine::panicking", "std::terminate", "__cxa_",
    "__cxxabiv1", "_Unwind_",            "from_panic",     "capture_panic"};

bool is_capture_frame(std::string_view function) {
  for (std::string_view name : kCaptureNames) {
    if (function.find(name) != std::string_view::npos) return true;
  }
  // The installer's closure: a lambda, as the demangler or the debug
  // information writes one, inside install_panic_hook.
  const bool lambda = function.find("{lambda") != std::string_view::npos ||
                      function.find("<lambda") != std::string_view::npos;
  return lambda && function.find("panic_hook") != std::string_view::npos;
}

}  // namespace

void capture_panic(framework::App& app, const panicking::PanicInfo& info) noexcept {
  if (t_in_panic_report) return;
  t_in_panic_report = true;
  try {
    auto state = app.state<Analytics>();
    if (state && state->enabled() && state->configured()) {
      enqueue_event(*state, Event{from_panic(info)});
      for (const auto& backend : state->backends) backend->crash_flush(kCrashFlushLimit);
    }
  } catch (...) {
    // Reporting failed; the previous hook still runs.
  }
  t_in_panic_report = false;
}

ExceptionProperties from_panic(const panicking::PanicInfo& info) {
  return report_from_stack(info, capture_backtrace_text());
}

ExceptionProperties report_from_stack(const panicking::PanicInfo& info,
                                      std::string_view stack_text) {
  std::vector<ExceptionFrame> stack = drop_capture_frames(parse_stack_text(stack_text));
  ExceptionFrame location{std::string(kPanicLocationFunction), {}, std::nullopt};
  if (info.location) {
    location.file = info.location->file;
    location.line = info.location->line;
  } else {
    for (const ExceptionFrame& frame : stack) {
      if (frame.file.empty()) continue;
      location.file = frame.file;
      location.line = frame.line;
      break;
    }
  }
  ExceptionProperties report;
  report.source = ExceptionSource::Native;
  report.kind = std::string(kPanicKind);
  report.message = info.message.value_or(std::string(kPanicMessage));
  report.handled = false;
  report.frames.reserve(stack.size() + 1);
  report.frames.push_back(std::move(location));
  for (ExceptionFrame& frame : stack) report.frames.push_back(std::move(frame));
  return report;
}

std::vector<ExceptionFrame> parse_stack_text(std::string_view text) {
  std::vector<ExceptionFrame> frames;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.starts_with("at ")) {
      if (!frames.empty()) read_location(line.substr(3), frames.back());
      continue;
    }
    const std::size_t colon = line.find(": ");
    if (colon != std::string_view::npos && all_digits(line.substr(0, colon))) {
      frames.push_back(ExceptionFrame{std::string(line.substr(colon + 2)), {}, std::nullopt});
    }
  }
  return frames;
}

std::vector<ExceptionFrame> drop_capture_frames(std::vector<ExceptionFrame> frames) {
  std::size_t leading = 0;
  while (leading < frames.size() && is_capture_frame(frames[leading].function)) ++leading;
  if (leading == frames.size()) return frames;
  frames.erase(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(leading));
  return frames;
}

ExceptionProperties scrub_exception(ExceptionProperties report) {
  report.kind = truncate_chars(scrub_paths(report.kind), kKindLimit);
  report.message = truncate_chars(scrub_paths(report.message), kMessageLimit);
  if (report.frames.size() > kMaxReportFrames) report.frames.resize(kMaxReportFrames);
  for (ExceptionFrame& frame : report.frames) {
    frame.function = truncate_chars(scrub_paths(frame.function), kFrameTextLimit);
    frame.file = truncate_chars(clean_frame_file(frame.file), kFrameTextLimit);
  }
  return report;
}

std::string scrub_paths(std::string_view text) {
  // A name may hold any character but NUL, so no character after a path's
  // start tells where the path ends: everything from there on goes.
  for (std::size_t at = 0; at < text.size(); at += decode(text, at).length) {
    if (begins_path(text, at)) return std::string(text.substr(0, at)) + std::string(kPathMark);
  }
  return std::string(text);
}

std::string clean_frame_file(std::string_view file) {
  file = file.substr(0, file.find_first_of("?#"));
  std::string path(file);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  std::size_t from = path.rfind("/src/");
  if (from == std::string::npos) from = path.rfind("/assets/");
  if (from != std::string::npos) return path.substr(from + 1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string truncate_chars(std::string text, std::size_t limit) {
  std::size_t chars = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    if (chars == limit) {
      text.resize(at);
      text += "\u2026";
      return text;
    }
    at += decode(text, at).length;
    ++chars;
  }
  return text;
}

}  // namespace tessarine::analytics
