#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where this program and the user keep their files: the one lookup the
// framework (settings, caches, the page's storage) and the Trash (its
// freedesktop folder, the folders it protects) both use, so that they never
// disagree about a folder. Read from the environment at every call; any
// thread.
namespace tessarine {

// The application's identifier, which names the program's own data folders
// and its D-Bus name.
inline constexpr std::string_view kProgramIdentifier = "com.tessarine";

// The user's home folder: HOME, else USERPROFILE, the first that is set to an
// absolute path; none otherwise.
[[nodiscard]] std::optional<std::string> home_folder();

// The user's data folders of the freedesktop base directories.
enum class UserDataKind {
  Roaming,  // $XDG_CONFIG_HOME, else ~/.config
  Local,    // $XDG_DATA_HOME, else ~/.local/share
  Cache,    // $XDG_CACHE_HOME, else ~/.cache
};

// The variable's value when it is an absolute path, else home_folder()
// joined with the default; none without either.
[[nodiscard]] std::optional<std::string> user_data_folder(UserDataKind kind);

// The name of the variable that names the folder ("XDG_DATA_HOME", ...).
[[nodiscard]] std::string_view user_data_variable(UserDataKind kind);

// user_data_folder(kind) joined with `identifier`; none when that is none.
[[nodiscard]] std::optional<std::string> program_folder(
    UserDataKind kind, std::string_view identifier = kProgramIdentifier);

// The program's folders of every kind, in the order of UserDataKind, those
// that can be named.
[[nodiscard]] std::vector<std::string> program_folders(
    std::string_view identifier = kProgramIdentifier);

}  // namespace tessarine
