/*
 * Finds per-user folders from environment variables, going from the specific to the general: a
 * kind's own variable, then its default below the home folder, then nothing. A missing home folder
 * therefore matters only when the kind's variable holds no absolute path. Nothing here looks at
 * the disk, so a returned path need not exist.
 */
#include "base/user_folders.h"

#include <cstdlib>

namespace tessarine {
namespace {

// Absolute on either system's rules: "/x", or on Windows "C:\x" and "\\server".
bool is_absolute(std::string_view p) {
  // A variable that is set but empty thus counts as unset.
  if (p.empty()) return false;
  if (p[0] == '/') return true;
#ifdef _WIN32
  if (p.size() >= 3 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) return true;
  if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') return true;
#endif
  return false;
}

// Trailing slashes shrink to one separator: "/data//" and ".cache" give "/data/.cache". A lone "/"
// is kept, giving "/.cache".
std::string joined(std::string base, std::string_view name) {
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  if (base.empty() || base.back() != '/') base += '/';
  base += name;
  return base;
}

// Each kind's variable and its default below the home folder, in the order
// of UserDataKind.
struct KindNames {
  std::string_view variable;
  std::string_view below_home;
};
// Indexed by the enum's value, so a new or moved kind needs the same change here.
constexpr KindNames kKindNames[] = {
    {"XDG_CONFIG_HOME", ".config"},
    {"XDG_DATA_HOME", ".local/share"},
    {"XDG_CACHE_HOME", ".cache"},
};

const KindNames& names_of(UserDataKind kind) { return kKindNames[static_cast<int>(kind)]; }

}  // namespace

std::optional<std::string> home_folder() {
  for (const char* variable : {"HOME", "USERPROFILE"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && is_absolute(value)) return std::string(value);
  }
  return std::nullopt;
}

std::string_view user_data_variable(UserDataKind kind) { return names_of(kind).variable; }

std::optional<std::string> user_data_folder(UserDataKind kind) {
  // The copy supplies the terminating null that getenv needs and a string_view does not promise.
  const char* value = std::getenv(std::string(user_data_variable(kind)).c_str());
  if (value != nullptr && is_absolute(value)) return std::string(value);
  const std::optional<std::string> home = home_folder();
  if (!home) return std::nullopt;
  return joined(*home, names_of(kind).below_home);
}

std::optional<std::string> program_folder(UserDataKind kind, std::string_view identifier) {
  const std::optional<std::string> base = user_data_folder(kind);
  if (!base) return std::nullopt;
  return joined(*base, identifier);
}

std::vector<std::string> program_folders(std::string_view identifier) {
  std::vector<std::string> folders;
  for (const UserDataKind kind : {UserDataKind::Roaming, UserDataKind::Local, UserDataKind::Cache}) {
    // A kind without a folder is skipped, so a position in the result does not tell the kind. Two
    // kinds set to the same folder give it twice.
    if (std::optional<std::string> folder = program_folder(kind, identifier)) {
      folders.push_back(std::move(*folder));
    }
  }
  return folders;
}

}  // namespace tessarine
