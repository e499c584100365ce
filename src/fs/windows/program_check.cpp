/*
 * Works out whether a set of security identifiers could alter a program on disk, from the owners
 * and access lists of the file and the folders above it. unelevated_trustees gathers such a set
 * from the process's token, or from the linked token when the process is elevated.
 * check_program_unchangeable resolves the program's path and goes from the root down to the file,
 * asking rights_granted at each item about the rights that matter there. The first item that is a
 * link, cannot be read or grants one of those rights ends the check with an error.
 */
#include "fs/windows/program_check.h"

// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <aclapi.h>

#include <cstring>
#include <string_view>

#include "fs/windows/handle.h"
#include "fs/windows/listing.h"
#include "fs/windows/text.h"

namespace tessarine::fs::windows {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Where an access entry's security identifier starts, and whether it
// allows; none for entries the check does not count (denies that depend on
// a condition, audit and other kinds).
struct AceFacts {
  // Points into the access entry itself, so it is usable only while the descriptor holding the
  // list is.
  PSID sid = nullptr;
  bool allow = false;
};

std::optional<AceFacts> ace_facts(void* ace) {
  const auto* header = static_cast<const ACE_HEADER*>(ace);
  auto* bytes = static_cast<std::byte*>(ace);
  // Header, then the mask: the plain kinds' identifier follows.
  constexpr std::size_t kPlainSid = sizeof(ACE_HEADER) + sizeof(ACCESS_MASK);
  switch (header->AceType) {
    case ACCESS_ALLOWED_ACE_TYPE:
    // A conditional allow counts as though its condition held: the rights found may be too many,
    // not too few.
    case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
      return AceFacts{bytes + kPlainSid, true};
    case ACCESS_DENIED_ACE_TYPE:
      return AceFacts{bytes + kPlainSid, false};
    case ACCESS_ALLOWED_OBJECT_ACE_TYPE:
    case ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE: {
      // Flags, then each object type present, then the identifier.
      DWORD flags = 0;
      std::memcpy(&flags, bytes + kPlainSid, sizeof flags);
      // Each GUID is stored only when its flag is set, so the identifier starts at byte 12 with
      // neither, 28 with one and 44 with both.
      std::size_t at = kPlainSid + sizeof flags;
      if ((flags & ACE_OBJECT_TYPE_PRESENT) != 0) at += sizeof(GUID);
      if ((flags & ACE_INHERITED_OBJECT_TYPE_PRESENT) != 0) at += sizeof(GUID);
      return AceFacts{bytes + at, true};
    }
    default:
      // A conditional deny ends here too; ignoring it can only enlarge what rights_granted finds.
      return std::nullopt;
  }
}

bool holds(std::span<const Sid> trustees, PSID sid) {
  for (const Sid& trustee : trustees) {
    if (::EqualSid(const_cast<std::byte*>(trustee.data()), sid)) return true;
  }
  return false;
}

// A token's information of class `type`, in a buffer of its own.
Result<std::vector<std::byte>> token_information(HANDLE token, TOKEN_INFORMATION_CLASS type) {
  // The first call passes no buffer and is expected to fail, leaving the size in `needed`; only
  // the second call's error is reported.
  DWORD needed = 0;
  ::GetTokenInformation(token, type, nullptr, 0, &needed);
  std::vector<std::byte> buffer(needed);
  if (!::GetTokenInformation(token, type, buffer.data(), needed, &needed)) return fail(last_error());
  return buffer;
}

}  // namespace

// Returns the bits of `asked` that the trustees hold together, 0 when none. Entries are taken in
// list order and the first to settle a bit wins: a deny of 0x2 followed by an allow of 0x6 leaves
// 0x4, while the reverse order leaves 0x6. Whatever cannot be read counts as granting everything
// asked.
std::uint32_t rights_granted(const void* descriptor, std::span<const Sid> trustees,
                             std::uint32_t asked) {
  auto* sd = const_cast<void*>(descriptor);
  std::uint32_t granted = 0;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (::GetSecurityDescriptorOwner(sd, &owner, &defaulted) && owner != nullptr &&
      holds(trustees, owner)) {
    // An owner may rewrite the access list whatever it says. Set before the entries are read,
    // these bits cannot be taken away by a later deny.
    granted |= WRITE_DAC | READ_CONTROL;
  }
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present ||
      dacl == nullptr) {
    // A missing or null access list lets everyone do everything, unlike an empty one, which allows
    // nothing.
    return asked;
  }
  // Entries may carry generic rights such as GENERIC_WRITE; unmapped, those bits would not match
  // the file rights in `asked`.
  GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                          FILE_ALL_ACCESS};
  std::uint32_t denied = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace)) return asked;
    // Such an entry is only passed on to children and has no effect on this item.
    if ((static_cast<const ACE_HEADER*>(ace)->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    const std::optional<AceFacts> facts = ace_facts(ace);
    if (!facts || !holds(trustees, facts->sid)) continue;
    ACCESS_MASK mask = 0;
    std::memcpy(&mask, static_cast<std::byte*>(ace) + sizeof(ACE_HEADER), sizeof mask);
    ::MapGenericMask(&mask, &mapping);
    if (facts->allow) {
      granted |= mask & ~denied;
    } else {
      denied |= mask & ~granted;
    }
  }
  return granted & asked;
}

Result<std::vector<Sid>> unelevated_trustees() {
  HANDLE own = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &own)) return fail(last_error());
  Handle token(own);
  // Elevated: the user's other processes hold the limited token linked to
  // this one, in which the Administrators group only denies.
  TOKEN_ELEVATION_TYPE elevation = TokenElevationTypeDefault;
  DWORD length = 0;
  if (::GetTokenInformation(token.get(), TokenElevationType, &elevation, sizeof elevation,
                            &length) &&
      elevation == TokenElevationTypeFull) {
    TOKEN_LINKED_TOKEN linked{};
    if (::GetTokenInformation(token.get(), TokenLinkedToken, &linked, sizeof linked, &length)) {
      // If the linked token cannot be had, the process's own stays in use, with its enabled groups
      // counted.
      token = Handle(linked.LinkedToken);
    }
  }
  auto user = token_information(token.get(), TokenUser);
  if (!user) return fail(std::move(user.error()));
  auto groups = token_information(token.get(), TokenGroups);
  if (!groups) return fail(std::move(groups.error()));
  std::vector<Sid> trustees;
  // The identifiers lie inside the `user` and `groups` buffers, which therefore have to outlive
  // these reads.
  trustees.push_back(copy_sid(reinterpret_cast<const TOKEN_USER*>(user->data())->User.Sid));
  const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups->data());
  for (DWORD i = 0; i < list->GroupCount; ++i) {
    const DWORD attributes = list->Groups[i].Attributes;
    // A deny-only or disabled group gives its member no access, so its allow entries must not
    // count.
    if ((attributes & SE_GROUP_USE_FOR_DENY_ONLY) != 0 || (attributes & SE_GROUP_ENABLED) == 0) {
      continue;
    }
    trustees.push_back(copy_sid(list->Groups[i].Sid));
  }
  for (const WELL_KNOWN_SID_TYPE always : {WinWorldSid, WinAuthenticatedUserSid}) {
    Sid sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    if (!::CreateWellKnownSid(always, nullptr, sid.data(), &size)) return fail(last_error());
    // The buffer starts at the largest size an identifier can have and is cut to the real one, 12
    // bytes for Everyone.
    sid.resize(size);
    if (!holds(trustees, sid.data())) trustees.push_back(std::move(sid));
  }
  return trustees;
}

Result<std::string> check_program_unchangeable(const std::string& program,
                                               std::span<const Sid> trustees) {
  auto resolved = final_path(program);
  if (!resolved) return fail(std::move(resolved.error()));
  const std::wstring& path = *resolved;
  // The root's end: \\?\C:\ or \\?\UNC\server\share\ (the share's root).
  std::size_t root_end = 0;
  if (path.starts_with(LR"(\\?\UNC\)")) {
    const std::size_t server_end = path.find(L'\\', 8);
    root_end = server_end == std::wstring::npos ? std::wstring::npos : path.find(L'\\', server_end + 1);
  } else if (path.starts_with(LR"(\\?\)")) {
    root_end = path.find(L'\\', 4);
  } else {
    root_end = std::wstring::npos;
  }
  if (root_end == std::wstring::npos) {
    return fail("not a program's path: " + quoted(narrow(path)), Errc::InvalidArgument);
  }
  // Each item on the way: the root and the folders, ending with '\' at
  // root_end and at every later separator, then the file.
  std::vector<std::size_t> ends{root_end + 1};
  for (std::size_t at = path.find(L'\\', root_end + 1); at != std::wstring::npos;
       at = path.find(L'\\', at + 1)) {
    ends.push_back(at);
  }
  ends.push_back(path.size());
  for (std::size_t i = 0; i < ends.size(); ++i) {
    const std::wstring item = path.substr(0, ends[i]);
    // The last item is the file and the one before it its folder, which is the root itself for a
    // program lying directly there.
    const std::uint32_t rights = i + 1 == ends.size()   ? kProgramFileRights
                                 : i + 2 == ends.size() ? kProgramFolderRights
                                                        : kAncestorFolderRights;
    const std::string shown = narrow(item);
    // Backup semantics are needed to open folders; the reparse flag opens a link itself, so that
    // the test below sees it instead of its target.
    Handle held(::CreateFileW(item.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held.valid()) return fail(last_error());
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!::GetFileInformationByHandleEx(held.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
      return fail(last_error());
    }
    // Reparse points without the name-surrogate bit do not lead to another name and are let
    // through.
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (tag.ReparseTag & kNameSurrogateBit) != 0) {
      return fail(quoted(shown) + " is a link", Errc::AccessDenied);
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = ::GetSecurityInfo(
        held.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        nullptr, nullptr, nullptr, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) return fail(win32_error(error));
    // The owner and the list lie inside the descriptor, so the rights are worked out before it is
    // freed.
    const std::uint32_t given = rights_granted(descriptor, trustees, rights);
    ::LocalFree(descriptor);
    if (given != 0) return fail(quoted(shown) + " can be changed by this user", Errc::AccessDenied);
  }
  std::wstring_view start = path;
  if (!start.starts_with(LR"(\\?\UNC\)")) start.remove_prefix(4);
  return narrow(start);
}

}  // namespace tessarine::fs::windows
