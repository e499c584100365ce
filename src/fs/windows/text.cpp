#include "fs/windows/text.h"

#include <windows.h>

#include <cstdio>

#include "base/utf8.h"

namespace tessarine::fs::windows {
namespace {

// The system's message for a code (a Win32 error or an HRESULT), without the
// line break it ends with; empty when the system has none.
std::string system_message(unsigned long code) {
  wchar_t* buffer = nullptr;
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

}  // namespace

std::wstring wide(std::string_view utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  bool after_lead = false;  // the last unit written is an unpaired lead surrogate
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::size_t skip = 0;
    std::size_t len = utf8_sequence_length(utf8, i, skip);
    char32_t cp = 0xFFFD;
    if (len == 0 && b == 0xED && i + 2 < utf8.size()) {
      // A surrogate's three-byte form: ED A0..BF 80..BF.
      const auto second = static_cast<unsigned char>(utf8[i + 1]);
      const auto third = static_cast<unsigned char>(utf8[i + 2]);
      if (second >= 0xA0 && second <= 0xBF && third >= 0x80 && third <= 0xBF) {
        const char32_t unit = 0xD000 | ((second & 0x3F) << 6) | (third & 0x3F);
        // A trail right after a lead would read back as a pair: narrow never
        // writes them apart, so they name nothing.
        if (!(after_lead && unit >= 0xDC00)) {
          out += static_cast<wchar_t>(unit);
          after_lead = unit < 0xDC00;
          i += 3;
          continue;
        }
        skip = 3;
      }
    }
    if (len == 0) {
      i += skip;
    } else {
      cp = b < 0x80 ? b
           : len == 2 ? ((b & 0x1F) << 6) | (utf8[i + 1] & 0x3F)
           : len == 3 ? ((b & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) | (utf8[i + 2] & 0x3F)
                      : ((b & 0x07) << 18) | ((utf8[i + 1] & 0x3F) << 12) |
                            ((utf8[i + 2] & 0x3F) << 6) | (utf8[i + 3] & 0x3F);
      i += len;
    }
    if (cp >= 0x10000) {
      out += static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<wchar_t>(cp);
    }
    after_lead = false;
  }
  return out;
}

std::string narrow(std::wstring_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = static_cast<char16_t>(utf16[i]);
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() &&
        static_cast<char16_t>(utf16[i + 1]) >= 0xDC00 &&
        static_cast<char16_t>(utf16[i + 1]) <= 0xDFFF) {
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
  const bool bare_drive = base.size() == 2 && base[1] == L':';
  if (!base.empty() && base.back() != L'\\' && base.back() != L'/' && !bare_drive) out += L'\\';
  out += name;
  return out;
}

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

Error win32_error(unsigned long code, std::string_view context) {
  Error e = Error::os(OsError{errc_from_win32(code), static_cast<int>(code), system_message(code)});
  if (context.empty()) return e;
  return e.context(std::string(context));
}

Error last_error(std::string_view context) { return win32_error(::GetLastError(), context); }

Error hresult_error(long hr, std::string_view context) {
  const auto code = static_cast<unsigned long>(hr);
  char hex[32];
  std::snprintf(hex, sizeof hex, " (HRESULT 0x%08lX)", code);
  std::string message = system_message(code);
  if (message.empty()) message = "the operation failed";
  const Errc kind =
      HRESULT_FACILITY(hr) == FACILITY_WIN32 ? errc_from_win32(HRESULT_CODE(hr)) : Errc::Other;
  Error e(message + hex, kind);
  if (context.empty()) return e;
  return e.context(std::string(context));
}

}  // namespace tessarine::fs::windows
