/*
 * Assembles the constant application context and parses semantic versions strictly.
 * build_app_context fills one AppContext from literals and build macros, then passes the version
 * text through parse_semver and throws if it does not parse. The updater's two values go through
 * test_override first, each on its own, so replacing one leaves the other built in. A label lookup
 * returns a pointer into the configuration it was given.
 */
#include "framework/config.h"

#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>

#include "base/user_folders.h"
#include "framework/build_kind.h"

#ifndef TESSARINE_UPDATE_ENDPOINT
#error "TESSARINE_UPDATE_ENDPOINT must be set by the build"
#endif
#ifndef TESSARINE_UPDATE_PUBKEY
#error "TESSARINE_UPDATE_PUBKEY must be set by the build"
#endif

namespace tessarine::framework {
namespace {

constexpr const char* kVersion = "1.0.2";

// Adds two checks to from_chars: no leading zero ("01" fails, "0" passes) and no trailing
// characters ("1x" stops at the x, short of the end). A number beyond 64 bits sets ec and also
// gives none.
std::optional<std::uint64_t> parse_number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Dot-separated identifiers of [0-9A-Za-z-]. A pre-release's numeric
// identifiers have no leading zero ("01" is not a version's); build
// metadata's may.
bool valid_identifiers(std::string_view s, bool pre_release) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    std::string_view part = s.substr(start, dot == std::string_view::npos ? s.npos : dot - start);
    // Catches leading, doubled and trailing dots. For "rc." start becomes 3, the length of the
    // text, where substr still gives an empty view instead of throwing.
    if (part.empty()) return false;
    bool numeric = true;
    for (char c : part) {
      const bool digit = c >= '0' && c <= '9';
      const bool ok = digit || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
      numeric = numeric && digit;
    }
    if (pre_release && numeric && part.size() > 1 && part.front() == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// The updater's setting: the built-in value, or in a build made for testing
// the environment variable's when it is set and not empty.
std::string updater_setting(const char* name, const char* built_in) {
  return test_override(name).value_or(built_in);
}

// A round badge: a ring in the product colour around a lighter disc, on a
// transparent background. 32 x 32 RGBA, 4,096 bytes.
RgbaImage default_icon() {
  RgbaImage icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0)};
  for (std::uint32_t y = 0; y < 32; ++y) {
    for (std::uint32_t x = 0; x < 32; ++x) {
      // The half pixel measures from the pixel's middle, as the image's centre lies between
      // columns 15 and 16. In row 16, column 1 gives r of about 14.5 and belongs to the ring;
      // column 0 gives about 15.5 and stays transparent.
      double dx = x + 0.5 - 16.0;
      double dy = y + 0.5 - 16.0;
      double r = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* px = &icon.rgba[(y * 32 + x) * 4];
      if (r <= 15.0) {
        bool ring = r >= 10.0;
        px[0] = ring ? 0x22 : 0xd8;
        px[1] = ring ? 0xa0 : 0xf2;
        px[2] = ring ? 0x94 : 0xef;
        px[3] = 0xff;
      }
    }
  }
  return icon;
}

// A fault, not an error result: start-up reports it and ends with its fault
// exit code before any window exists.
[[noreturn]] void malformed(const char* what) {
  throw std::logic_error(std::string("the built-in application context is malformed: ") + what);
}

}  // namespace

std::string SemVer::to_string() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view rest = text;
  // The "+" part has to come off first because build metadata may contain "-": in "1.0.0+exp-1",
  // looking for the dash first would take "1" for a pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!valid_identifiers(v.build, /*pre_release=*/false)) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    if (!valid_identifiers(v.pre, /*pre_release=*/true)) return std::nullopt;
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = rest.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    auto n = parse_number(rest.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return v;
}

AppContext build_app_context(const AssetTable& assets) {
  AppContext context;

  BuiltInConfig& config = context.config;
  config.product_name = "Tessarine";
  config.version = kVersion;
  config.identifier = std::string(kProgramIdentifier);
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = config.product_name;
  main.width = 900;
  main.height = 610;
  main.min_width = 700;
  main.min_height = 560;
  main.zoom_hotkeys_enabled = false;
  config.windows.push_back(main);
  config.dev_url = "http://localhost:1420/";
  config.frontend_dist = "../dist";
  config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  config.updater =
      UpdaterSettings{{updater_setting("TESSARINE_UPDATE_ENDPOINT", TESSARINE_UPDATE_ENDPOINT)},
                      updater_setting("TESSARINE_UPDATE_PUBKEY", TESSARINE_UPDATE_PUBKEY)};

  // The same constant filled config.version above, so the text and the parsed form cannot
  // disagree.
  auto version = parse_semver(kVersion);
  if (!version) malformed("version");
  context.package = PackageInfo{"Tessarine", *version, "Analyze disk space usage", "tessarine",
                                "The Tessarine developers"};

  context.authority = program_command_authority();
  context.default_window_icon = default_icon();
  context.assets = &assets;
  return context;
}

// Bypasses test_override, so in a build made for testing it can differ from the pubkey in
// config.updater. The view covers a string literal and stays valid for the whole process.
std::string_view built_in_update_key() { return TESSARINE_UPDATE_PUBKEY; }

// The result points into config.windows, so it lasts only as long as that vector is left
// unchanged. Among duplicate labels the first wins.
const WindowConfig* find_window_config(const BuiltInConfig& config, std::string_view label) {
  for (const WindowConfig& w : config.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

}  // namespace tessarine::framework
