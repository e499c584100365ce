#include "ai/metadata/location.h"

#include <unicode/umachine.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>

#include "api/json_writer.h"

namespace tessarine::ai {
namespace {

namespace path = fs::path;

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kUser = "<user>";
constexpr std::string_view kVolume = "<volume>";
constexpr std::string_view kServer = "<server>";
constexpr std::string_view kShare = "<share>";
// describe_location writes at most this many names whole.
constexpr std::size_t kWholeNames = 5;
constexpr std::size_t kTailNames = 4;
// explain_location keeps this many parts on each side of the ellipsis.
constexpr std::size_t kKeptParts = 8;

// The length in bytes of the UTF-8 sequence that starts with `lead`, in text
// that is valid UTF-8.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// The scalar value of the sequence at `pos` in valid UTF-8.
char32_t decode(std::string_view text, std::size_t pos, std::size_t len) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  if (len == 1) return lead;
  char32_t c = lead & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    c = (c << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  }
  return c;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The full lower-case mapping of one character (language-independent), as
// UTF-16 units.
std::u16string lower(char32_t c) {
  std::array<UChar, 2> source{};
  int32_t source_len = 0;
  U16_APPEND_UNSAFE(source.data(), source_len, c);
  std::array<UChar, 8> lowered{};
  UErrorCode status = U_ZERO_ERROR;
  const int32_t len = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()),
                                   source.data(), source_len, "", &status);
  if (U_FAILURE(status)) return std::u16string(source.data(), source_len);
  return std::u16string(lowered.data(), len);
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// The path as text with every "\" made "/".
std::string slash_text(std::string_view p) {
  std::string text = api::valid_utf8(p);
  std::ranges::replace(text, '\\', '/');
  return text;
}

// Split at every "/", empty parts kept ("" gives one empty part).
std::vector<std::string> split_parts(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

std::string join_parts(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += '/';
    out += parts[i];
  }
  return out;
}

void shorten_parts(std::vector<std::string>& parts) {
  if (parts.size() < 2 * kKeptParts + 3) return;
  std::vector<std::string> kept(parts.begin(), parts.begin() + kKeptParts);
  kept.emplace_back(kEllipsis);
  kept.insert(kept.end(), parts.end() - kKeptParts, parts.end());
  parts = std::move(kept);
}

// The placeholder for the value of `key` in a gvfs mount name: the port and
// the ssl flag name nothing and stay.
std::string_view gvfs_value(std::string_view key, std::string_view value) {
  if (key == "port" || key == "ssl") return value;
  if (key == "user") return kUser;
  if (key == "share" || key == "volume" || key == "prefix") return kShare;
  return kServer;  // server, host, domain and any other key
}

// The folder name of a share that the desktop mounted through gvfs,
// "<type>:<key>=<value>,<key>=<value>…" (the values escaped, so "," and "="
// only separate), with its values as placeholders: the type and the keys
// stay. A name without ":" is no mount and stays; a piece without "=" (a
// name cut short) is taken as a value.
std::string gvfs_mount_placeholders(std::string_view name) {
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos) return std::string(name);
  std::string out(name.substr(0, colon + 1));
  std::string_view rest = name.substr(colon + 1);
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = rest.substr(0, comma);
    const std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      out += kServer;
    } else {
      out.append(piece.substr(0, equals + 1));
      out += gvfs_value(piece.substr(0, equals), piece.substr(equals + 1));
    }
    if (comma == std::string_view::npos) return out;
    out += ',';
    rest.remove_prefix(comma + 1);
  }
}

// Where the server's part of a path text that starts with "//" is, when the
// text has parts for server and share.
std::optional<std::size_t> unc_server_part(std::string_view text, std::size_t part_count) {
  if (text.starts_with("//") && part_count >= 4) return 2;
  return std::nullopt;
}

// The placeholders the mount points give the parts of a path, by index:
// the part at which the path reaches a mount point's last name, and for a
// network file system each part along the way that equals its server's name.
std::vector<std::string_view> mount_placeholders(const std::vector<std::string>& parts,
                                                 MountTable mounts) {
  std::vector<std::string_view> out(parts.size());
  for (const fs::MountPoint& mount : mounts) {
    const std::vector<std::string_view> names = path::named_components(mount.path);
    std::size_t k = 0;  // the mount point's name to match next
    for (std::size_t i = 0; i < parts.size() && k < names.size(); ++i) {
      if (parts[i].empty()) continue;
      if (parts[i] != api::valid_utf8(names[k])) break;
      if (k + 1 == names.size()) {
        out[i] = mount.network ? kShare : kVolume;
      } else if (mount.network && !mount.server.empty() && names[k] == mount.server) {
        out[i] = kServer;
      }
      ++k;
    }
  }
  return out;
}

// describe_location's parts of `p` after the placeholder pass, cleaned: the
// names below home when it lies at or under home, else all its names.
struct RecordParts {
  std::vector<std::string> names;
  bool below_home = false;
};

RecordParts record_parts(std::string_view p, std::string_view home, MountTable mounts,
                         path::Rules rules) {
  std::optional<std::vector<std::string_view>> below;
  if (!home.empty()) below = path::strip_prefix(p, home, rules);
  const std::vector<std::string_view> named = path::named_components(p, rules);
  std::vector<std::string> parts;
  parts.reserve(named.size());
  for (std::string_view c : named) parts.push_back(api::valid_utf8(c));
  std::optional<std::size_t> home_parts;
  if (below) home_parts = named.size() - std::min(below->size(), named.size());
  // Under POSIX rules "//server/share" is the root and two names; under
  // Windows rules the share is a prefix, which is dropped.
  const bool network = !below && rules == path::Rules::Posix && p.starts_with("//");
  put_placeholders(parts, home_parts, network ? std::optional<std::size_t>(0) : std::nullopt,
                   mounts);
  RecordParts out;
  out.below_home = below.has_value();
  for (std::size_t i = home_parts.value_or(0); i < parts.size(); ++i) {
    out.names.push_back(clean_name(parts[i]));
  }
  return out;
}

// How many leading parts of the path text `text` are the home folder's, when
// the explain location counts the path as lying at or under it.
std::optional<std::size_t> explain_home_parts(std::string_view text, std::string_view home) {
  const auto offset = explain_home_offset(text, slash_text(home));
  if (!offset) return std::nullopt;
  return split_parts(text.substr(0, *offset)).size();
}

}  // namespace

std::string clean_name(std::string_view raw) {
  const std::string text = api::valid_utf8(raw);
  std::string out;
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < text.size() && chars < kMaxNameChars;) {
    const std::size_t len = sequence_length(static_cast<unsigned char>(text[pos]));
    if (!is_control(decode(text, pos, len))) {
      out.append(text, pos, len);
      ++chars;
    }
    pos += len;
  }
  return out;
}

void put_placeholders(std::vector<std::string>& parts, std::optional<std::size_t> home_parts,
                      std::optional<std::size_t> unc_server, MountTable mounts) {
  const std::vector<std::string> given = parts;
  const std::vector<std::string_view> from_mounts = mount_placeholders(given, mounts);
  const std::size_t n = parts.size();
  const bool outside_home = !home_parts;
  for (std::size_t i = 0; i < n; ++i) {
    if ((parts[i] == "home" || parts[i] == "Users") && i + 1 < n) parts[i + 1] = kUser;
    if (!outside_home) continue;
    if (parts[i] == "Volumes" && i + 1 < n) parts[i + 1] = kVolume;
    if (parts[i] == "media") {
      if (i + 1 < n) parts[i + 1] = kUser;
      if (i + 2 < n) parts[i + 2] = kVolume;
    }
    if (parts[i] == "gvfs" && i + 1 < n) parts[i + 1] = gvfs_mount_placeholders(parts[i + 1]);
  }
  if (outside_home && unc_server && *unc_server + 1 < n) {
    parts[*unc_server] = kServer;
    parts[*unc_server + 1] = kShare;
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (!from_mounts[i].empty() && parts[i] == given[i]) parts[i] = from_mounts[i];
  }
}

std::string describe_location(std::string_view p, std::string_view home, MountTable mounts,
                              path::Rules rules) {
  const RecordParts parts = record_parts(p, home, mounts, rules);
  const std::vector<std::string>& names = parts.names;
  std::string text(parts.below_home ? "~/" : "/");
  if (names.size() <= kWholeNames) return text + join_parts(names, 0, names.size());
  text += names.front();
  text += '/';
  text += kEllipsis;
  text += '/';
  return text + join_parts(names, names.size() - kTailNames, names.size());
}

std::string record_child_name(std::string_view parent, std::string_view child,
                              std::string_view home, MountTable mounts, path::Rules rules) {
  const RecordParts parts = record_parts(path::join(parent, child, rules), home, mounts, rules);
  // The home folder itself, whose name is the user's (like any other home's).
  if (parts.names.empty() && parts.below_home) return std::string(kUser);
  return parts.names.empty() ? clean_name(child) : parts.names.back();
}

std::optional<std::size_t> explain_home_offset(std::string_view path_text,
                                               std::string_view home_text) {
  if (home_text.empty()) return std::nullopt;
  std::size_t p = 0;
  std::size_t h = 0;
  bool prefix = true;
  while (h < home_text.size()) {
    if (p >= path_text.size()) {
      prefix = false;
      break;
    }
    const std::size_t hl = sequence_length(static_cast<unsigned char>(home_text[h]));
    const std::size_t pl = sequence_length(static_cast<unsigned char>(path_text[p]));
    if (lower(decode(home_text, h, hl)) != lower(decode(path_text, p, pl))) {
      prefix = false;
      break;
    }
    h += hl;
    p += pl;
  }
  if (prefix && p < path_text.size() && path_text[p] == '/') return p;
  if (ascii_equal_folded(path_text, home_text)) return path_text.size();
  return std::nullopt;
}

std::string explain_location(std::string_view p, std::string_view home, MountTable mounts) {
  const std::string text = slash_text(p);
  std::vector<std::string> parts = split_parts(text);
  const std::optional<std::size_t> home_parts = explain_home_parts(text, home);
  put_placeholders(parts, home_parts, unc_server_part(text, parts.size()), mounts);
  if (home_parts) {
    // The rest below home, which begins with the separator after it.
    std::vector<std::string> rest{std::string()};
    rest.insert(rest.end(), parts.begin() + static_cast<std::ptrdiff_t>(*home_parts), parts.end());
    shorten_parts(rest);
    return "~" + join_parts(rest, 0, rest.size());
  }
  shorten_parts(parts);
  return join_parts(parts, 0, parts.size());
}

std::string explain_child_name(std::string_view parent, std::string_view child,
                               std::string_view home, MountTable mounts) {
  // The child as the last part of its own path: it is a user, volume,
  // server or share name exactly when that part gets a placeholder (below a
  // folder "home" or "Users", whatever its name).
  const std::string parent_text = slash_text(parent);
  std::vector<std::string> parts = split_parts(parent_text);
  std::string child_text = api::valid_utf8(child);
  if (parts.back().empty()) {
    parts.back() = std::move(child_text);
  } else {
    parts.push_back(std::move(child_text));
  }
  // The home folder itself, whose name is the user's (like any other home's).
  const std::string child_path = join_parts(parts, 0, parts.size());
  if (explain_home_offset(child_path, slash_text(home)) == child_path.size()) {
    return std::string(kUser);
  }
  put_placeholders(parts, explain_home_parts(parent_text, home),
                   unc_server_part(parent_text, parts.size()), mounts);
  return clean_name(parts.back());
}

}  // namespace tessarine::ai
