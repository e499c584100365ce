#include "base/error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/printable.h"
#include "base/utf8.h"

namespace tessarine {

std::string OsError::text() const {
  return message + " (os error " + std::to_string(code) + ")";
}

Error::Error(std::string message, Errc code) : message_(std::move(message)), code_(code) {}

Error Error::os(OsError os_error) {
  Error e(os_error.text(), os_error.kind);
  e.os_ = std::move(os_error);
  return e;
}

Error Error::context(std::string message) const& {
  Error outer(std::move(message), code_);
  outer.cause_ = std::make_shared<const Error>(*this);
  return outer;
}

Error Error::context(std::string message, Errc code) const& {
  Error outer = context(std::move(message));
  outer.code_ = code;
  return outer;
}

Errc Error::code() const { return code_; }

const OsError* Error::os_error() const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->os_) return &*e->os_;
  }
  return nullptr;
}

FailureKind Error::failure_kind() const {
  const OsError* os = os_error();
  return os != nullptr ? os->failure : FailureKind::None;
}

std::string Error::chain() const {
  std::string out = message_;
  for (const Error* e = cause(); e != nullptr; e = e->cause()) {
    out += ": ";
    out += e->message_;
  }
  return out;
}

Errc errc_from_errno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return Errc::NotFound;
    case EACCES:
    case EPERM:
      return Errc::AccessDenied;
    case ETIMEDOUT:
      return Errc::TimedOut;
    case EINTR:
      return Errc::Interrupted;
    default:
      return Errc::Other;
  }
}

FailureKind failure_kind_from_errno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return FailureKind::PermissionDenied;
    case EROFS:
      return FailureKind::ReadOnly;
    case EBUSY:
    case ETXTBSY:
      return FailureKind::Busy;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return FailureKind::NoSpace;
    case EXDEV:
      return FailureKind::CrossDevice;
    default:
      return FailureKind::None;
  }
}

Error errno_error(int err, std::string_view context) {
  char buf[256];
#ifdef _WIN32
  // The Windows C runtime has no strerror_r; strerror_s fills buf.
  strerror_s(buf, sizeof buf, err);
  const char* msg = buf;
#else
  // GNU strerror_r returns the message, which may not live in buf.
  const char* msg = strerror_r(err, buf, sizeof buf);
#endif
  Error e = Error::os(OsError{errc_from_errno(err), err, msg, failure_kind_from_errno(err)});
  if (context.empty()) return e;
  return e.context(std::string(context));
}

namespace {

// The escape of the ASCII byte `c` inside quotes, or an empty view for a
// byte written as it is. `buffer` holds an escape of the \u{..} form.
std::string_view escape_of(unsigned char c, char (&buffer)[16]) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\0': return "\\0";
    default:
      if (c < 0x20 || c == 0x7f) {
        const int n = std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
        return {buffer, static_cast<std::size_t>(n)};
      }
      return {};
  }
}

// Calls `emit` with each piece of `text` as it stands between quotes: a
// character that prints as itself as it is, an ASCII control, quote or
// backslash as its escape, any other character that does not print as
// itself as \u{..} of its code point, and each byte that is not part of
// well-formed UTF-8 as \xHH. So a message quoting outside text shows it as
// it is, whatever its bytes.
template <class Emit>
void quote_pieces(std::string_view text, Emit emit) {
  char buffer[16];
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      const std::string_view escape = escape_of(c, buffer);
      emit(escape.empty() ? text.substr(i, 1) : escape);
      ++i;
      continue;
    }
    std::size_t skip = 0;
    const std::size_t length = utf8_sequence_length(text, i, skip);
    if (length == 0) {
      for (std::size_t k = 0; k < skip; ++k) {
        const int n = std::snprintf(buffer, sizeof buffer, "\\x%02X",
                                    static_cast<unsigned char>(text[i + k]));
        emit(std::string_view(buffer, static_cast<std::size_t>(n)));
      }
      i += skip;
      continue;
    }
    const char32_t cp = utf8_decode(text, i, length);
    if (printed_as_itself(cp)) {
      emit(text.substr(i, length));
    } else {
      const int n = std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(cp));
      emit(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    i += length;
  }
}

// The bytes `text` takes between quotes.
std::size_t quoted_size(std::string_view text) {
  std::size_t size = 0;
  quote_pieces(text, [&size](std::string_view piece) { size += piece.size(); });
  return size;
}

void append_quoted_bytes(std::string& out, std::string_view text) {
  quote_pieces(text, [&out](std::string_view piece) { out += piece; });
}

bool continues_utf8(unsigned char c) { return (c & 0xC0) == 0x80; }

// The longest start of `text` whose quoted form fits in `budget` bytes,
// never ending inside a UTF-8 sequence.
std::size_t head_within(std::string_view text, std::size_t budget) {
  std::size_t used = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i + 1;
    while (end < text.size() && end - i < 4 &&
           continues_utf8(static_cast<unsigned char>(text[end]))) {
      ++end;
    }
    const std::size_t cost = quoted_size(text.substr(i, end - i));
    if (used + cost > budget) break;
    used += cost;
    i = end;
  }
  return i;
}

// The offset of the longest end of `text` whose quoted form fits in
// `budget` bytes, never starting inside a UTF-8 sequence.
std::size_t tail_within(std::string_view text, std::size_t budget) {
  std::size_t used = 0;
  std::size_t i = text.size();
  while (i > 0) {
    std::size_t begin = i - 1;
    while (begin > 0 && i - begin < 4 && continues_utf8(static_cast<unsigned char>(text[begin]))) {
      --begin;
    }
    const std::size_t cost = quoted_size(text.substr(begin, i - begin));
    if (used + cost > budget) break;
    used += cost;
    i = begin;
  }
  return i;
}

}  // namespace

std::string quoted(std::string_view path) {
  std::string out;
  if (quoted_size(path) <= kQuotedPathBytes) {
    out.reserve(path.size() + 2);
    out += '"';
    append_quoted_bytes(out, path);
    out += '"';
    return out;
  }
  // Its start and its end, where a path names its place and its item.
  const std::size_t head = head_within(path, kQuotedPathBytes / 2);
  const std::size_t tail = std::max(head, tail_within(path, kQuotedPathBytes / 2));
  out.reserve(kQuotedPathBytes + kQuotedCutMark.size());
  out += '"';
  append_quoted_bytes(out, path.substr(0, head));
  out += kQuotedCutMark;
  append_quoted_bytes(out, path.substr(tail));
  out += '"';
  return out;
}

}  // namespace tessarine
