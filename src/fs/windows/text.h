#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

// Text at the Win32 boundary: the program's paths and names are UTF-8, the
// system's wide functions take UTF-16. A Windows name may hold an unpaired
// surrogate, which no UTF-8 text can: it is kept as the three bytes UTF-8's
// rule would give it (ED A0 80 for U+D800, the WTF-8 form), so a name makes
// the round trip through the program's bytes unchanged and its text form
// (base/path_text.h) shows those bytes. Pure functions, any thread.
namespace tessarine::fs::windows {

// UTF-16 of UTF-8 text, each three-byte surrogate form giving back its
// unpaired surrogate. Anything else that is not well-formed (bytes no name
// gives, such as a lead and a trail surrogate written apart) becomes U+FFFD
// per maximal ill-formed part.
[[nodiscard]] std::wstring wide(std::string_view utf8);

// UTF-8 of UTF-16 text; an unpaired surrogate is written in its three-byte
// form.
[[nodiscard]] std::string narrow(std::wstring_view utf16);

// `base` joined with `name` by a backslash, as path::join does it for
// Windows paths (no doubled separator; a bare drive "C:" gives "C:name").
[[nodiscard]] std::wstring join_wide(std::wstring_view base, std::wstring_view name);

// The class of a Win32 error code.
[[nodiscard]] Errc errc_from_win32(unsigned long code);
// What a user can do about a Win32 error code (base/error.h); None for most.
[[nodiscard]] FailureKind failure_kind_from_win32(unsigned long code);

// The error for a Win32 error code: the system's message, then
// " (os error N)"; `context`, when not empty, becomes the outer message.
[[nodiscard]] Error win32_error(unsigned long code, std::string_view context = {});

// win32_error of GetLastError().
[[nodiscard]] Error last_error(std::string_view context = {});

// The error for an NTSTATUS of the native API (NtCreateFile, ...): the
// Win32 error the system maps it to (RtlNtStatusToDosError), so that it
// reads like every other Windows error here.
[[nodiscard]] Error nt_error(long status, std::string_view context = {});

// The error for a failed COM call: the system's message for the HRESULT,
// then " (HRESULT 0x8007...)"; `context` as for win32_error.
[[nodiscard]] Error hresult_error(long hr, std::string_view context = {});

}  // namespace tessarine::fs::windows
