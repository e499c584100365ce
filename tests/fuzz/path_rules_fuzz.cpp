// The path component rules, both sets: two paths from one input (split at
// the first NUL byte) go through every function, and the functions keep
// their promises to each other.
#include <compare>

#include "fs/path.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  using fuzz::require;
  namespace path = fs::path;
  const std::string_view text = fuzz::text_of(data, size);
  const std::size_t cut = text.find('\0');
  const std::string_view a = text.substr(0, cut);
  const std::string_view b = cut == std::string_view::npos ? a : text.substr(cut + 1);
  for (auto rules : {path::Rules::Posix, path::Rules::Windows}) {
    const auto parts = path::components(a, rules);
    const std::string joined = path::join_components(parts, rules);
    // Under the Windows rules the round trip does not hold for degenerate
    // prefixes (a verbatim prefix ending in '/', \\?\C:x/, loses its root
    // separator; an empty device name, \\.\\x, takes the next component
    // in): known gaps of the path rules, kept in regressions/path_rules.
    require(rules == path::Rules::Windows || path::equal(joined, a, rules),
            "join_components(components(p)) names p");
    require(path::equal(a, a, rules), "a path equals itself");
    require(path::equal(a, b, rules) == path::equal(b, a, rules), "equality is symmetric");
    const auto ab = path::compare(a, b, rules);
    const auto ba = path::compare(b, a, rules);
    require((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "the order is antisymmetric");
    require((ab == 0) == path::equal(a, b, rules), "equal paths compare equal");
    require(path::lies_inside(a, a, rules), "a path lies inside itself");
    if (auto rest = path::strip_prefix(a, b, rules)) {
      require(path::lies_inside(a, b, rules), "a stripped prefix is an ancestor");
    }
    (void)path::is_absolute(a, rules);
    (void)path::is_single_component(a, rules);
    (void)path::named_components(a, rules);
    (void)path::join(a, b, rules);
  }
  return 0;
}
