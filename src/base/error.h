#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

// Broad class of a failure, for code that branches on it. Most callers only
// print the message chain.
enum class Errc { NotFound, AccessDenied, TimedOut, Interrupted, Cancelled, InvalidArgument, Io, Other };

// What a user can do something about when the system refuses to change a
// file: it needs rights they lack, the disk is read-only, the item is in use,
// the disk is full, or it would have to cross to another file system. None
// for any other failure. The page words each kind in the user's language.
enum class FailureKind { None, PermissionDenied, ReadOnly, Busy, NoSpace, CrossDevice };

// What the operating system said: its error code and its own message.
struct OsError {
  Errc kind = Errc::Other;  // NotFound, AccessDenied, TimedOut, Interrupted or Other
  int code = 0;
  std::string message;  // the system's text, without the code
  FailureKind failure = FailureKind::None;

  // "<system message> (os error N)"
  [[nodiscard]] std::string text() const;
};

// An error value: a message, an optional cause (another error), and an
// optional operating-system error at the bottom of the chain. Immutable once
// built; causes are shared, so copies are cheap.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message, Errc code = Errc::Other);

  // An error that is just the operating system's error.
  static Error os(OsError os_error);

  // A new outer error whose cause is this one.
  [[nodiscard]] Error context(std::string message) const&;
  [[nodiscard]] Error context(std::string message, Errc code) const&;

  // The outermost message (for an operating-system error, its text).
  [[nodiscard]] const std::string& message() const { return message_; }
  // The class of the innermost error that says one, else this error's.
  [[nodiscard]] Errc code() const;
  [[nodiscard]] const Error* cause() const { return cause_.get(); }
  // The operating-system error somewhere in the chain, if any.
  [[nodiscard]] const OsError* os_error() const;
  // The kind of that operating-system error; None without one.
  [[nodiscard]] FailureKind failure_kind() const;

  // All messages of the chain, outermost first, joined by ": ".
  [[nodiscard]] std::string chain() const;

 private:
  std::string message_;
  Errc code_ = Errc::Other;
  std::shared_ptr<const Error> cause_;
  std::optional<OsError> os_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message, Errc code = Errc::Other) {
  return std::unexpected(Error(std::move(message), code));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// The error for an errno value, with the C library's message; `context`, when
// not empty, becomes the outer message.
Error errno_error(int err, std::string_view context = {});
Errc errc_from_errno(int err);
FailureKind failure_kind_from_errno(int err);

// The most bytes quoted() writes of a text between its quotes, escapes
// counted: a message quoting outside data stays short whatever the bytes.
inline constexpr std::size_t kQuotedPathBytes = 256;
// What stands between the start and the end of a text too long to quote
// whole: it closes the quotes and opens them again, so no text reads as it.
inline constexpr std::string_view kQuotedCutMark = "\"…\"";

// A path between double quotes, each backslash and quote escaped and other
// control characters written as escapes, as a quoted string literal shows
// it; any other character that does not print as itself (printed_as_itself:
// a format or bidirectional character, a space other than U+0020…) is
// written \u{..} and each byte that is not part of well-formed UTF-8 \xHH,
// so the text shows as what it is. A path whose quoted form is over kQuotedPathBytes keeps its start and its
// end, each within half of them, with kQuotedCutMark between:
// "/home/ann/…"…"…/file.txt". At most kQuotedPathBytes + 7 bytes in all.
std::string quoted(std::string_view path);

}  // namespace tessarine
