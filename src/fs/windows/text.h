#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

// Text at the Win32 boundary: the program's paths and names are UTF-8, the
// system's wide functions take UTF-16. Pure functions, any thread.
namespace tessarine::fs::windows {

// UTF-16 of UTF-8 text; an invalid UTF-8 sequence becomes U+FFFD.
[[nodiscard]] std::wstring wide(std::string_view utf8);

// UTF-8 of UTF-16 text; an unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string narrow(std::wstring_view utf16);

// `base` joined with `name` by a backslash, as path::join does it for
// Windows paths (no doubled separator; a bare drive "C:" gives "C:name").
[[nodiscard]] std::wstring join_wide(std::wstring_view base, std::wstring_view name);

// The class of a Win32 error code.
[[nodiscard]] Errc errc_from_win32(unsigned long code);

// The error for a Win32 error code: the system's message, then
// " (os error N)"; `context`, when not empty, becomes the outer message.
[[nodiscard]] Error win32_error(unsigned long code, std::string_view context = {});

// win32_error of GetLastError().
[[nodiscard]] Error last_error(std::string_view context = {});

// The error for a failed COM call: the system's message for the HRESULT,
// then " (HRESULT 0x8007...)"; `context` as for win32_error.
[[nodiscard]] Error hresult_error(long hr, std::string_view context = {});

}  // namespace tessarine::fs::windows
