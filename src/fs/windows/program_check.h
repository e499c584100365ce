#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/windows/elevation.h"

// Whether the program that is about to be started elevated can be changed by
// a process of the user who asks: the consent prompt names the program, and
// an administrator's rights go to whatever file stands at its path. So no
// process of the user's unelevated token may write the file, delete or
// rename it, change its access list or take it; nor do so to the folder that
// holds it, nor add a file there (the program loads libraries from its own
// folder first); nor delete, rename or change the access list of any folder
// above it (adding an entry there replaces nothing already on the way).
// Owners count too: an owner may always change the access list.
namespace tessarine::fs::windows {

// What the user must not be given on each item on the program's way.
inline constexpr std::uint32_t kProgramFileRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER;
inline constexpr std::uint32_t kProgramFolderRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                                      FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                                      WRITE_OWNER;
inline constexpr std::uint32_t kAncestorFolderRights =
    FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;

// The rights among `asked` that the security descriptor `descriptor` (with
// its owner and access list) gives a token holding `trustees`, as the
// system's access check adds them up: access entries in order, each deny
// taking away what no earlier allow gave, inherit-only entries skipped,
// generic rights read as a file's; the owner's implicit right to change the
// access list; everything when the descriptor has no access list (a null
// one). Conditional allows count as allows and conditional denies deny
// nothing, so that what may be given is never missed. Pure.
[[nodiscard]] std::uint32_t rights_granted(const void* descriptor, std::span<const Sid> trustees,
                                           std::uint32_t asked);

// The security identifiers an unelevated process of this user holds: the
// user's and its groups' (those it may use for more than denying), of the
// limited token linked to this one when this process runs elevated; and
// Everyone and Authenticated Users in any case.
[[nodiscard]] Result<std::vector<Sid>> unelevated_trustees();

// Checks the program `program` (its path as this process resolves it) for
// `trustees`: from the root of its final path (links resolved by the system,
// now) down to the file, every item opened as itself must be no link and
// rights_granted must give nothing of the item's rights above. The final
// path on success, without a \\?\ prefix on a drive path: the path to start.
// A link fails with "<item> is a link", a right given with "<item> can be
// changed by this user" (both AccessDenied); an item that cannot be opened
// or read with the system's error.
[[nodiscard]] Result<std::string> check_program_unchangeable(const std::string& program,
                                                             std::span<const Sid> trustees);

}  // namespace tessarine::fs::windows
