#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Which framework commands ("plugin:<facility>|<command>") a window may call.
// Fixed when the program is built; nothing changes it at run time. The
// program's own commands are not subject to it. Immutable; any thread.
namespace tessarine::framework {

// One grant: the window labels it covers (plain labels, no wildcards) and
// whether it covers only pages from the program's own embedded assets.
struct CommandGrant {
  std::vector<std::string> windows;
  bool local_only = true;
};

class CommandAuthority {
 public:
  struct Entry {
    std::string key;
    std::vector<CommandGrant> grants;
  };

  CommandAuthority() = default;
  explicit CommandAuthority(std::vector<Entry> allowed);

  // Whether window `label` may call `key`: some grant under the key names the
  // label and the page is local (served from the embedded assets) or the
  // grant does not require it.
  [[nodiscard]] bool allows(std::string_view key, std::string_view label, bool local_origin) const;

  // The allowed keys with their grants, sorted by key.
  [[nodiscard]] std::span<const Entry> entries() const { return allowed_; }
  [[nodiscard]] std::size_t grant_count() const;

 private:
  std::vector<Entry> allowed_;
};

// The program's grants: the framework's core facilities (app, event, image,
// menu, path, resources, tray, webview, window) with the window operations
// narrowed to hide, set_position, set_size and set_progress_bar besides the
// queries, plus clipboard write_text, the three dialogs and the macOS
// permission queries, all for the windows "main" and "settings". 112 keys,
// 113 grants (is_focused is granted twice).
[[nodiscard]] CommandAuthority program_command_authority();

// The framework command that answers the framework's own version.
inline constexpr std::string_view kFrameworkVersionCommand = "framework_version";

}  // namespace tessarine::framework
