/*
 * Converts text between the program's UTF-8 and the system's UTF-16, and turns Windows error codes
 * into Error values. wide and narrow are inverses for whatever narrow produces, including unpaired
 * surrogates, which both treat as three-byte forms. Win32 codes, GetLastError and NTSTATUS values
 * all end in win32_error, which attaches a class, the system's message and a failure kind.
 * HRESULTs take their own route because their full value is shown in hexadecimal. Nothing here
 * keeps state between calls.
 */
#include "fs/windows/text.h"

#include <windows.h>

#include <winternl.h>

#include <cstdio>
#include <optional>

#include "base/utf8.h"

namespace tessarine::fs::windows {
namespace {

// The system's message for a code (a Win32 error or an HRESULT), without the
// line break it ends with; empty when the system has none.
std::string system_message(unsigned long code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores its own allocation in buffer, hence the cast of the
  // pointer's address and the LocalFree below. IGNORE_INSERTS leaves marks such as %1 as they are,
  // since no arguments are passed. On failure the length is 0 and the text stays empty.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer != nullptr ? buffer : L"", length);
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  return narrow(text);
}

// The unpaired surrogate whose three-byte form starts at `s[i]` (ED A0..BF
// 80..BF), if one does.
std::optional<wchar_t> surrogate_form(std::string_view s, std::size_t i) {
  if (i + 2 >= s.size() || static_cast<unsigned char>(s[i]) != 0xED) return std::nullopt;
  const auto second = static_cast<unsigned char>(s[i + 1]);
  const auto third = static_cast<unsigned char>(s[i + 2]);
  if (second < 0xA0 || second > 0xBF || third < 0x80 || third > 0xBF) return std::nullopt;
  // ED A0 80 gives 0xD000 | 0x20 << 6 | 0 = 0xD800, and ED BF BF gives 0xDFFF, so the result is
  // always a surrogate.
  return static_cast<wchar_t>(0xD000 | ((second & 0x3F) << 6) | (third & 0x3F));
}

// The code point of one well-formed UTF-8 sequence.
char32_t decode_utf8(std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) return lead;
  // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four. E2 82 AC starts as 2, becomes 0x82, then 0x20AC.
  char32_t cp = lead & (0x7F >> sequence.size());
  for (std::size_t k = 1; k < sequence.size(); ++k) {
    cp = (cp << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3F);
  }
  return cp;
}

void append_utf16(std::wstring& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<wchar_t>(cp);
    return;
  }
  // U+1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give D83D and its low ten bits, 0x200,
  // give DE00.
  out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
  out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
}

}  // namespace

std::wstring wide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  bool after_lead = false;  // the last unit written is an unpaired lead surrogate
  std::size_t i = 0;
  while (i < utf8.size()) {
    std::size_t skip = 0;
    const std::size_t len = utf8_sequence_length(utf8, i, skip);
    if (len == 0) {
      const std::optional<wchar_t> unit = surrogate_form(utf8, i);
      // ED A0 BD alone is kept as D83D. If ED B8 80 (DE00) follows, that trail becomes U+FFFD,
      // because the two units together would be read as U+1F600 and narrow would write four
      // different bytes.
      if (unit && !(after_lead && *unit >= 0xDC00)) {
        out += *unit;
        // A second lead after a lead is kept and stays pending, so a trail after it is still
        // caught.
        after_lead = *unit < 0xDC00;
        i += 3;
        continue;
      }
      // A trail's form right after a lead's would read back as a pair, which
      // narrow never writes apart: like any other ill-formed part, U+FFFD.
      out += L'\xFFFD';
      i += unit ? 3 : skip;
    } else {
      append_utf16(out, decode_utf8(utf8.substr(i, len)));
      i += len;
    }
    // A decoded character or a U+FFFD separates the units, so a trail's form after it can be kept
    // again.
    after_lead = false;
  }
  return out;
}

std::string narrow(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    // Through char16_t, so the unit widens without a sign whatever the signedness of wchar_t.
    char32_t cp = static_cast<char16_t>(utf16[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() &&
        static_cast<char16_t>(utf16[i + 1]) >= 0xDC00 &&
        static_cast<char16_t>(utf16[i + 1]) <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i then passes
      // over the trail, which would otherwise be written a second time.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char16_t>(utf16[i + 1]) - 0xDC00);
      ++i;
    }
    // An unpaired surrogate gets its three-byte form from the same rule.
    append_utf8(out, cp);
  }
  return out;
}

std::wstring join_wide(std::wstring_view base, std::wstring_view name) {
  std::wstring out(base);
  // "C:" means the current folder of that drive, so a backslash added here would change the
  // meaning to its root. An empty base likewise gives just the name.
  const bool bare_drive = base.size() == 2 && base[1] == L':';
  if (!base.empty() && base.back() != L'\\' && base.back() != L'/' && !bare_drive) out += L'\\';
  out += name;
  return out;
}

// This class is coarser than the failure kind below: a sharing violation is AccessDenied here but
// Busy there, and a full disk is Other here but NoSpace there.
Errc errc_from_win32(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
      return Errc::NotFound;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
      return Errc::AccessDenied;
    case ERROR_TIMEOUT:
    case WAIT_TIMEOUT:
      return Errc::TimedOut;
    case ERROR_CANCELLED:
      return Errc::Cancelled;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return Errc::InvalidArgument;
    default:
      return Errc::Other;
  }
}

FailureKind failure_kind_from_win32(unsigned long code) {
  switch (code) {
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return FailureKind::PermissionDenied;
    case ERROR_WRITE_PROTECT:
      return FailureKind::ReadOnly;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FailureKind::Busy;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return FailureKind::NoSpace;
    case ERROR_NOT_SAME_DEVICE:
      return FailureKind::CrossDevice;
    default:
      return FailureKind::None;
  }
}

Error win32_error(unsigned long code, std::string_view context) {
  Error e = Error::os(OsError{errc_from_win32(code), static_cast<int>(code), system_message(code),
                              failure_kind_from_win32(code)});
  if (context.empty()) return e;
  return e.context(std::string(context));
}

// Call this straight after the failing call, as another system call in between may replace the
// code. The code is read before win32_error asks the system for its message.
Error last_error(std::string_view context) { return win32_error(::GetLastError(), context); }

Error nt_error(long status, std::string_view context) {
  return win32_error(::RtlNtStatusToDosError(static_cast<NTSTATUS>(status)), context);
}

Error hresult_error(long hr, std::string_view context) {
  const auto code = static_cast<unsigned long>(hr);
  char hex[32];
  std::snprintf(hex, sizeof hex, " (HRESULT 0x%08lX)", code);
  std::string message = system_message(code);
  if (message.empty()) message = "the operation failed";
  // Only HRESULTs that wrap a Win32 code have a class to look up: 0x80070005 has the Win32
  // facility and code 5, access denied, so it becomes AccessDenied. The low bits of other
  // facilities are not Win32 codes.
  const Errc kind =
      HRESULT_FACILITY(hr) == FACILITY_WIN32 ? errc_from_win32(HRESULT_CODE(hr)) : Errc::Other;
  Error e(message + hex, kind);
  if (context.empty()) return e;
  return e.context(std::string(context));
}

}  // namespace tessarine::fs::windows
