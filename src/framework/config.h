#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/assets.h"
#include "framework/grants.h"

// What the framework builds the application from: the program's identity and
// version, the windows it creates by itself, the updater's settings, the
// embedded front end and the command grants. Built once at start-up by
// build_app_context and read-only afterwards.
namespace tessarine::framework {

// A window's settings: created from the configuration at start or at run time.
// Sizes are logical pixels of the window's inner area.
struct WindowConfig {
  std::string label;
  std::string url = "index.html";  // a page of the embedded assets, query allowed
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  std::optional<int> max_width;
  std::optional<int> max_height;
  bool create = true;  // created by the framework at start (configuration only)
  bool visible = true;
  bool focus = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool zoom_hotkeys_enabled = false;  // the web view has no zoom keys unless asked
  bool incognito = false;             // false: storage persists in the web-data folder
  bool drag_drop_enabled = true;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // release-manifest addresses (HTTPS)
  std::string pubkey;  // Base64 of a minisign public-key file (comment line + key line)
};

struct BuiltInConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the program's data folders and its D-Bus name
  std::vector<WindowConfig> windows;
  std::string dev_url;        // the front end's development server (development only)
  std::string frontend_dist;  // the folder whose files become the embedded assets
  std::vector<std::string> bundle_icons;
  std::optional<UpdaterSettings> updater;  // the `updater` plugin settings
};

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;

  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// "1.0.2", "1.0.0-beta.1+exp": none when the text is not a semantic version.
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string description;
  std::string package_name;
  std::string authors;
};

// An image of 8-bit RGBA pixels, rows from the top.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

struct AppContext {
  BuiltInConfig config;
  PackageInfo package;
  RgbaImage default_window_icon;       // given to a window that sets none
  // The program's icon as PNG files of several sizes (not owned: they live
  // for the process). Every window takes it, and the default icon above only
  // when none of them decodes. Empty: the default icon alone.
  std::vector<std::span<const std::uint8_t>> window_icons;
  const AssetTable* assets = nullptr;  // not owned: the embedded table lives for the process
  CommandAuthority authority;
};

// The program's context over `assets`, which must outlive it: identifier
// "com.tessarine", version "1.0.2", the window "main" ("index.html", title
// "Tessarine", 900 x 610, at least 700 x 560, keyboard zoom off), the updater's
// endpoint and key (build settings; only in a build made for testing, see
// build_kind.h, the environment variables TESSARINE_UPDATE_ENDPOINT and
// TESSARINE_UPDATE_PUBKEY replace them) and the grants of
// program_command_authority(). Every value is a
// constant of the build; a malformed constant is a fault (an exception, which
// start-up turns into its fault exit) rather than an error result.
[[nodiscard]] AppContext build_app_context(const AssetTable& assets);

// The update key the build was made with (Base64 of a minisign public-key
// file), whatever the environment says.
[[nodiscard]] std::string_view built_in_update_key();

// The configured window with this label, or null.
[[nodiscard]] const WindowConfig* find_window_config(const BuiltInConfig& config,
                                                     std::string_view label);

}  // namespace tessarine::framework
