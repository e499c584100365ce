#include "fs/path.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace tessarine::fs::path {
namespace {

// The root separator of a Windows path whose UNC or device prefix implies a
// root without spelling one (\\server\share).
constexpr std::string_view kImpliedRoot = "\\";

bool is_upper_or_lower_ascii(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_windows_sep(char c) { return c == '\\' || c == '/'; }

// The prefix of a Windows path: the drive, UNC or device part that comes
// before the root separator.
struct Prefix {
  // In the order compare() sorts prefixes by.
  enum class Kind { None, Verbatim, VerbatimUnc, VerbatimDisk, DeviceNs, Unc, Disk };
  Kind kind = Kind::None;
  std::size_t length = 0;   // bytes of the path the prefix takes
  std::string_view first;   // server, device or verbatim name
  std::string_view second;  // share
  char drive = 0;           // upper case

  [[nodiscard]] bool verbatim() const {
    return kind == Kind::Verbatim || kind == Kind::VerbatimUnc || kind == Kind::VerbatimDisk;
  }
  // Every prefix but a drive letter makes the path absolute without a root
  // separator; of those, the non-verbatim ones then get a root of their own.
  [[nodiscard]] bool implies_root() const { return kind != Kind::None && kind != Kind::Disk; }

  friend bool operator==(const Prefix& a, const Prefix& b) {
    return a.kind == b.kind && a.first == b.first && a.second == b.second && a.drive == b.drive;
  }
};

// The text up to the next separator, and the text after that separator.
std::pair<std::string_view, std::string_view> next_component(std::string_view text, bool verbatim) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' || (!verbatim && text[i] == '/')) {
      return {text.substr(0, i), text.substr(i + 1)};
    }
  }
  return {text, {}};
}

// Whether `text` starts with `pattern`, where a `\` in the pattern also
// matches `/`. Sets `saw_slash` when a `/` stood for one.
bool starts_with_sep_agnostic(std::string_view text, std::string_view pattern, bool& saw_slash) {
  if (text.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '\\') {
      if (!is_windows_sep(text[i])) return false;
      if (text[i] == '/') saw_slash = true;
    } else if (text[i] != pattern[i]) {
      return false;
    }
  }
  return true;
}

Prefix parse_drive(std::string_view text, Prefix::Kind kind, std::size_t offset) {
  Prefix p;
  if (text.size() >= 2 && is_upper_or_lower_ascii(text[0]) && text[1] == ':') {
    p.kind = kind;
    p.drive = ascii_upper(text[0]);
    p.length = offset + 2;
  }
  return p;
}

Prefix parse_prefix(std::string_view path) {
  using Kind = Prefix::Kind;
  bool slash = false;
  if (!starts_with_sep_agnostic(path, "\\\\", slash)) return parse_drive(path, Kind::Disk, 0);

  std::string_view rest = path.substr(2);
  Prefix p;
  // A verbatim path means something else when spelt with slashes, so
  // `//?/` is not one.
  bool verbatim_slash = slash;
  if (starts_with_sep_agnostic(rest, "?\\", verbatim_slash) && !verbatim_slash) {
    rest = rest.substr(2);
    bool unc_slash = false;
    if (starts_with_sep_agnostic(rest, "UNC\\", unc_slash)) {
      auto [server, after_server] = next_component(rest.substr(4), true);
      auto [share, after_share] = next_component(after_server, true);
      p.kind = Kind::VerbatimUnc;
      p.first = server;
      p.second = share;
      p.length = 8 + server.size() + (share.empty() ? 0 : 1 + share.size());
      return p;
    }
    // Only an exact drive (`C:` followed by `\` or nothing) is a drive here.
    if (rest.size() == 2 || (rest.size() > 2 && rest[2] == '\\')) {
      Prefix disk = parse_drive(rest, Kind::VerbatimDisk, 4);
      if (disk.kind != Kind::None) return disk;
    }
    auto [name, after] = next_component(rest, true);
    p.kind = Kind::Verbatim;
    p.first = name;
    p.length = 4 + name.size();
    return p;
  }
  bool device_slash = false;
  if (starts_with_sep_agnostic(rest, ".\\", device_slash)) {
    auto [device, after] = next_component(rest.substr(2), false);
    p.kind = Kind::DeviceNs;
    p.first = device;
    p.length = 4 + device.size();
    return p;
  }
  auto [server, after_server] = next_component(rest, false);
  auto [share, after_share] = next_component(after_server, false);
  if (server.empty() || share.empty()) return p;  // `\\x` alone is no prefix
  p.kind = Kind::Unc;
  p.first = server;
  p.second = share;
  p.length = 2 + server.size() + 1 + share.size();
  return p;
}

// Appends the body components (after prefix and root) of `body`.
void split_body(std::string_view body, bool windows, bool verbatim,
                std::vector<std::string_view>& out) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= body.size(); ++i) {
    if (i < body.size()) {
      const char c = body[i];
      const bool sep = windows ? (c == '\\' || (c == '/' && !verbatim)) : c == '/';
      if (!sep) continue;
    }
    std::string_view part = body.substr(start, i - start);
    start = i + 1;
    if (part.empty()) continue;
    if (part == "." && !verbatim) continue;
    out.push_back(part);
  }
}

std::vector<std::string_view> posix_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::string_view body = path;
  if (!path.empty() && path[0] == '/') {
    out.push_back(path.substr(0, 1));
    body = path.substr(1);
  } else if (path == "." || path.starts_with("./")) {
    // A leading `.` says "relative to here" and stays.
    out.push_back(path.substr(0, 1));
    body = path.substr(1);
  }
  split_body(body, false, false, out);
  return out;
}

std::vector<std::string_view> windows_components(std::string_view path) {
  std::vector<std::string_view> out;
  Prefix prefix = parse_prefix(path);
  const bool verbatim = prefix.verbatim();
  if (prefix.length > 0) out.push_back(path.substr(0, prefix.length));
  std::string_view rest = path.substr(prefix.length);

  auto is_sep = [verbatim](char c) { return c == '\\' || (!verbatim && c == '/'); };
  if (!rest.empty() && is_sep(rest[0])) {
    out.push_back(rest.substr(0, 1));
    rest = rest.substr(1);
  } else if (prefix.implies_root() && !verbatim) {
    out.push_back(kImpliedRoot);
  } else if (!prefix.implies_root() &&
             (rest == "." || (rest.size() > 1 && rest[0] == '.' && is_sep(rest[1])))) {
    out.push_back(rest.substr(0, 1));
    rest = rest.substr(1);
  }
  split_body(rest, true, verbatim, out);
  return out;
}

bool is_root_component(std::string_view c, Rules rules) {
  if (rules == Rules::Posix) return c == "/";
  return c.size() == 1 && is_windows_sep(c[0]);
}

// How many leading components (prefix and root) come before the named ones.
std::size_t unnamed_count(const std::vector<std::string_view>& parts, Rules rules) {
  std::size_t n = 0;
  if (rules == Rules::Windows && !parts.empty()) {
    Prefix p = parse_prefix(parts[0]);
    if (p.kind != Prefix::Kind::None && p.length == parts[0].size()) n = 1;
  }
  if (n < parts.size() && is_root_component(parts[n], rules)) ++n;
  return n;
}

// Whether `parts` begins with `leading`, component by component.
bool begins_with(const std::vector<std::string_view>& parts,
                 const std::vector<std::string_view>& leading, Rules rules) {
  if (leading.size() > parts.size()) return false;
  for (std::size_t i = 0; i < leading.size(); ++i) {
    if (!component_equal(parts[i], leading[i], rules)) return false;
  }
  return true;
}

// The kind of a component for ordering: prefix, root, `.`, `..`, name.
int component_rank(std::string_view c, bool first, Rules rules, Prefix& prefix) {
  if (first && rules == Rules::Windows) {
    prefix = parse_prefix(c);
    if (prefix.kind != Prefix::Kind::None && prefix.length == c.size()) return 0;
  }
  if (is_root_component(c, rules)) return 1;
  if (c == ".") return 2;
  if (c == "..") return 3;
  return 4;
}

std::strong_ordering compare_component(std::string_view a, std::string_view b, bool first,
                                       Rules rules) {
  Prefix pa;
  Prefix pb;
  const int ra = component_rank(a, first, rules, pa);
  const int rb = component_rank(b, first, rules, pb);
  if (ra != rb) return ra <=> rb;
  if (ra == 1 || ra == 2 || ra == 3) return std::strong_ordering::equal;
  if (ra == 4) return a.compare(b) <=> 0;  // char_traits<char> compares unsigned bytes
  if (pa.kind != pb.kind) return static_cast<int>(pa.kind) <=> static_cast<int>(pb.kind);
  if (pa.drive != pb.drive) {
    return static_cast<unsigned char>(pa.drive) <=> static_cast<unsigned char>(pb.drive);
  }
  if (auto c = pa.first.compare(pb.first) <=> 0; c != 0) return c;
  return pa.second.compare(pb.second) <=> 0;
}

}  // namespace

std::vector<std::string_view> components(std::string_view path, Rules rules) {
  return rules == Rules::Posix ? posix_components(path) : windows_components(path);
}

bool component_equal(std::string_view a, std::string_view b, Rules rules) {
  if (a == b) return true;
  if (rules == Rules::Posix) return false;
  if (is_root_component(a, rules) && is_root_component(b, rules)) return true;
  Prefix pa = parse_prefix(a);
  if (pa.kind == Prefix::Kind::None || pa.length != a.size()) return false;
  Prefix pb = parse_prefix(b);
  if (pb.kind == Prefix::Kind::None || pb.length != b.size()) return false;
  return pa == pb;
}

bool equal(std::string_view a, std::string_view b, Rules rules) {
  if (a == b) return true;
  auto pa = components(a, rules);
  auto pb = components(b, rules);
  return pa.size() == pb.size() && begins_with(pa, pb, rules);
}

bool lies_inside(std::string_view path, std::string_view ancestor, Rules rules) {
  return begins_with(components(path, rules), components(ancestor, rules), rules);
}

std::strong_ordering compare(std::string_view a, std::string_view b, Rules rules) {
  auto pa = components(a, rules);
  auto pb = components(b, rules);
  const std::size_t n = std::min(pa.size(), pb.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_component(pa[i], pb[i], i == 0, rules); c != 0) return c;
  }
  return pa.size() <=> pb.size();
}

std::optional<std::vector<std::string_view>> strip_prefix(std::string_view path,
                                                          std::string_view prefix, Rules rules) {
  auto parts = components(path, rules);
  auto leading = components(prefix, rules);
  if (!begins_with(parts, leading, rules)) return std::nullopt;
  parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(leading.size()));
  return parts;
}

bool is_single_component(std::string_view name, Rules rules) {
  // `.` and `..` name the folder itself and its parent, never an entry.
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\0' || (rules == Rules::Windows && c == '\\')) return false;
  }
  return rules == Rules::Posix || parse_prefix(name).kind == Prefix::Kind::None;
}

bool is_absolute(std::string_view path, Rules rules) {
  if (rules == Rules::Posix) return !path.empty() && path[0] == '/';
  Prefix prefix = parse_prefix(path);
  if (prefix.implies_root()) return true;
  return prefix.kind == Prefix::Kind::Disk && path.size() > prefix.length &&
         is_windows_sep(path[prefix.length]);
}

std::string join(std::string_view base, std::string_view name, Rules rules) {
  std::string out;
  out.reserve(base.size() + 1 + name.size());
  out.append(base);
  append(out, name, rules);
  return out;
}

void append(std::string& base, std::string_view name, Rules rules) {
  bool need_sep = !base.empty();
  if (need_sep) {
    char last = base.back();
    if (last == '/' || (rules == Rules::Windows && last == '\\')) need_sep = false;
  }
  // `C:` joined with `x` is `C:x`, the drive-relative form, as the system reads it.
  // Only a base of two bytes can be a bare drive: a longer one is never parsed
  // (a path written out name by name would be read again for every name).
  if (need_sep && rules == Rules::Windows && base.size() == 2) {
    Prefix p = parse_prefix(base);
    if (p.kind == Prefix::Kind::Disk && p.length == base.size()) need_sep = false;
  }
  if (need_sep) base += rules == Rules::Windows ? '\\' : '/';
  base.append(name);
}

std::string normalized(std::string_view path, Rules rules) {
  const std::vector<std::string_view> parts = components(path, rules);
  return join_components(parts, rules);
}

std::string join_components(std::span<const std::string_view> parts, Rules rules) {
  // One buffer, sized once: each part and at most one separator before it.
  std::size_t size = 0;
  for (std::string_view part : parts) size += part.size() + 1;
  std::string out;
  out.reserve(size);
  for (std::string_view part : parts) {
    if (is_root_component(part, rules)) {
      const bool ends_in_sep =
          !out.empty() && (out.back() == '/' || (rules == Rules::Windows && out.back() == '\\'));
      if (!ends_in_sep) out.append(part);
      continue;
    }
    append(out, part, rules);
  }
  return out;
}

std::vector<std::string_view> named_components(std::string_view path, Rules rules) {
  auto parts = components(path, rules);
  parts.erase(parts.begin(),
              parts.begin() + static_cast<std::ptrdiff_t>(unnamed_count(parts, rules)));
  return parts;
}

}  // namespace tessarine::fs::path
