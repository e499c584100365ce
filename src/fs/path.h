#pragma once

#include <compare>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Path component rules: how paths are split, compared and nested. Pure
// functions over text; nothing here touches the file system.
//
// Windows rules: `\` and `/` both separate; repeated separators and inner `.`
// components are dropped (in a `\\?\` path only `\` separates and `.` stays a
// component); the drive or UNC prefix and the root separator are components of
// their own; a trailing separator makes no difference; the drive letter
// compares without regard to case, every other component exactly.
// POSIX rules: only `/` separates (`\` is an ordinary character); the root `/`
// is a component of its own; repeated separators, inner `.` components and a
// trailing separator make no difference; components compare exactly.
namespace tessarine::fs::path {

enum class Rules { Windows, Posix };

#ifdef _WIN32
inline constexpr Rules kNative = Rules::Windows;
#else
inline constexpr Rules kNative = Rules::Posix;
#endif

// The components of a path, in order: the prefix (Windows: `C:`, `\\server\share`,
// `\\?\C:`, `\\?\UNC\server\share`, `\\.\device`), the root separator, then the
// named components. A leading `.` of a relative path stays; `..` always stays.
// The views point into `path`, except the root that a UNC or device prefix
// implies without spelling it (`\\server\share` has a root `\`), which views a
// constant. The result lives no longer than `path`.
[[nodiscard]] std::vector<std::string_view> components(std::string_view path,
                                                       Rules rules = kNative);

// Whether two components are the same under the rules. POSIX: the same bytes.
// Windows: prefixes compare by what they name (`C:` equals `c:`, and
// `\\server\share` equals `//server/share`, but `C:` is not `\\?\C:`), a root `\`
// equals `/`, every other component compares exactly, case included.
[[nodiscard]] bool component_equal(std::string_view a, std::string_view b, Rules rules = kNative);

// Whether two paths have equal components.
[[nodiscard]] bool equal(std::string_view a, std::string_view b, Rules rules = kNative);

// Whether `path` lies inside `ancestor` (or is it): the ancestor's components
// are its leading components.
[[nodiscard]] bool lies_inside(std::string_view path, std::string_view ancestor,
                               Rules rules = kNative);

// The total order of paths by components: the first unequal pair of
// components decides, and a path whose components are a leading run of the
// other's comes first. Between kinds: prefix, then root, then `.`, then `..`,
// then names. Windows prefixes order by form (verbatim name, verbatim UNC,
// verbatim drive, device, UNC, drive), then by their parts (drive letters as
// upper case, other parts as bytes, server before share). Names compare as
// unsigned bytes. Paths that are `equal` compare equal.
[[nodiscard]] std::strong_ordering compare(std::string_view a, std::string_view b,
                                           Rules rules = kNative);

// The components left after stripping `prefix` as a leading run of
// components (views into `path`; empty when the two are equal); none when
// `path` does not start with it.
[[nodiscard]] std::optional<std::vector<std::string_view>> strip_prefix(
    std::string_view path, std::string_view prefix, Rules rules = kNative);

// Whether `name` is one ordinary component under the rules, as a folder
// entry's name is: not empty, not `.` or `..`, no separator or NUL byte, and
// (Windows) no drive or other prefix.
[[nodiscard]] bool is_single_component(std::string_view name, Rules rules = kNative);

// Whether the path is absolute: POSIX, it starts at the root; Windows, it has a
// UNC, device or `\\?\` prefix, or a drive prefix followed by the root
// separator (`C:x` and `\x` are not absolute).
[[nodiscard]] bool is_absolute(std::string_view path, Rules rules = kNative);

// `base` joined with `name` by the rules' separator, with no doubled
// separator when `base` already ends in one. An empty `base` gives `name`; a
// bare Windows drive `C:` gives the drive-relative `C:name`.
[[nodiscard]] std::string join(std::string_view base, std::string_view name,
                               Rules rules = kNative);

// join(base, name) in place: `base` grows by the separator and `name`, so a
// path written out name by name costs time in proportion to its length.
void append(std::string& base, std::string_view name, Rules rules = kNative);

// A path made of components as `components` gives them: each joined to the
// text so far by `join`, a root separator appended only when the text does
// not already end in one. join_components(components(p)) names the same path
// as p, without repeated separators or inner `.` components. Written into one
// buffer, so it costs time in proportion to the path's length.
[[nodiscard]] std::string join_components(std::span<const std::string_view> parts,
                                          Rules rules = kNative);

// The one spelling of a path that the rules and checks act on: its
// components joined again, so without a trailing separator (the root
// excepted), repeated separators or inner `.` components. A leading `.` of
// a relative path and every `..` stay, for the rules to refuse.
[[nodiscard]] std::string normalized(std::string_view path, Rules rules = kNative);

// The named components of a path: its components after the prefix and the
// root, in order from the volume root.
[[nodiscard]] std::vector<std::string_view> named_components(std::string_view path,
                                                             Rules rules = kNative);

}  // namespace tessarine::fs::path
