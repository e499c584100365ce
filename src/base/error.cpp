#include "base/error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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

std::string quoted(std::string_view path) {
  std::string out;
  out.reserve(path.size() + 2);
  out += '"';
  for (unsigned char c : path) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u{%x}", c);
          out += esc;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace tessarine
