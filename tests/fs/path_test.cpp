/*
 * Runs tables of path texts through the path functions and compares the results with hand-written
 * answers; nothing is created on disk. The tables name the Windows or POSIX rules row by row, so
 * both sets are exercised whatever the build platform. Splitting into components comes first,
 * because the later tables are easiest to read in its terms: equality, prefix stripping, ordering
 * and normalizing treat two spellings alike when their components match. Symmetric functions are
 * also called with their arguments swapped, and related functions are checked against each other
 * on the same rows. The tests share no mutable state and can run in any order.
 */
#include "fs/path.h"

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tessarine::fs::path {
namespace {

using Parts = std::vector<std::string_view>;

constexpr Rules W = Rules::Windows;
constexpr Rules P = Rules::Posix;

// The text goes into failure traces. Anything other than W is called posix, so a third set of
// rules would need its own branch here.
std::string rules_name(Rules rules) { return rules == W ? "windows" : "posix"; }

// The expected lists fix what counts as a component. `c:/Users//ann/./Desktop/` gives `c:`, `/`,
// `Users`, `ann`, `Desktop`: the prefix and the root are components of their own, the doubled and
// the trailing separator add nothing, and the inner `.` is dropped. A leading `.` stays, as in
// `.\a\.`, which gives `.` and `a`. `..` stays too, since it is not resolved against the name
// before it.
TEST(PathComponents, SplitsByTheRules) {
  struct Case {
    Rules rules;
    std::string_view path;
    Parts expected;
  };
  // The root keeps the separator as it was written, `/` or `\`. For `\\server\share` it is
  // supplied as `\` although the text has none there, so a component need not be a piece of the
  // input. A bare `\\?\C:` gets no such root.
  const Case cases[] = {
      {W, R"(C:\Users\ann\Desktop)", {"C:", "\\", "Users", "ann", "Desktop"}},
      {W, R"(c:/Users//ann/./Desktop/)", {"c:", "/", "Users", "ann", "Desktop"}},
      {W, R"(C:\Users\ann\)", {"C:", "\\", "Users", "ann"}},
      {W, R"(D:\)", {"D:", "\\"}},
      {W, "C:", {"C:"}},
      {W, "C:x", {"C:", "x"}},
      {W, R"(\x)", {"\\", "x"}},
      {W, R"(\\server\share\dir\f.txt)", {R"(\\server\share)", "\\", "dir", "f.txt"}},
      {W, "//server/share/dir", {"//server/share", "/", "dir"}},
      // A UNC prefix implies its root even when no separator follows.
      {W, R"(\\server\share)", {R"(\\server\share)", "\\"}},
      // `\\server` without a share is no prefix: a root and a name.
      {W, R"(\\server)", {"\\", "server"}},
      {W, R"(\\.\COM1)", {R"(\\.\COM1)", "\\"}},
      // In a `\\?\` path only `\` separates and `.` stays.
      {W, R"(\\?\C:\Users\.\ann\\x)", {R"(\\?\C:)", "\\", "Users", ".", "ann", "x"}},
      {W, R"(\\?\C:\a/b)", {R"(\\?\C:)", "\\", "a/b"}},
      {W, R"(\\?\C:)", {R"(\\?\C:)"}},
      {W, R"(\\?\UNC\server\share\x)", {R"(\\?\UNC\server\share)", "\\", "x"}},
      {W, R"(\\?\Volume{1234}\x)", {R"(\\?\Volume{1234})", "\\", "x"}},
      // Spelt with slashes it is not a verbatim path.
      {W, "//?/C:/x", {"//?/C:", "/", "x"}},
      {W, R"(a\b\..\c)", {"a", "b", "..", "c"}},
      {W, R"(.\a\.)", {".", "a"}},
      {W, R"(C:.\a)", {"C:", ".", "a"}},
      {W, "", {}},
      {P, "/home/ann/Desktop", {"/", "home", "ann", "Desktop"}},
      {P, "//home///ann/./Desktop/", {"/", "home", "ann", "Desktop"}},
      {P, "/", {"/"}},
      {P, "///", {"/"}},
      {P, R"(C:\Users\ann)", {R"(C:\Users\ann)"}},
      {P, R"(a\b/c\)", {R"(a\b)", "c\\"}},
      {P, "./a/.", {".", "a"}},
      {P, ".", {"."}},
      {P, ".hidden/x", {".hidden", "x"}},
      {P, "a/../b", {"a", "..", "b"}},
      {P, "", {}},
  };
  for (const Case& c : cases) {
    // The path is copied into a std::string because a string_view cannot be appended with `+`
    // here. The trace names the row when an expectation fails, and the loop goes on to the next
    // row.
    SCOPED_TRACE(rules_name(c.rules) + " " + std::string(c.path));
    EXPECT_EQ(components(c.path, c.rules), c.expected);
  }
}

// Guards the choice of kNative and the default argument of components: neither call below names
// its rules. The same backslash separates `a` from `b` under Windows and is part of the name `a\b`
// under POSIX.
TEST(PathComponents, NativeRulesAreTheBuildPlatforms) {
#ifdef _WIN32
  EXPECT_EQ(kNative, Rules::Windows);
  EXPECT_EQ(components("C:/a\\b"), (Parts{"C:", "/", "a", "b"}));
#else
  EXPECT_EQ(kNative, Rules::Posix);
  EXPECT_EQ(components("/a\\b"), (Parts{"/", "a\\b"}));
#endif
}

// Compares single components, not whole paths. Under Windows the drive letter ignores case, also
// in its verbatim form, while server names and ordinary names do not. The kind of prefix counts as
// well: `\\?\C:` is not `C:`. Under POSIX `C:` is a plain name, so `c:` differs from it.
TEST(PathComponents, ComponentEquality) {
  struct Case {
    Rules rules;
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {W, "C:", "c:", true},
      {W, R"(\\?\c:)", R"(\\?\C:)", true},
      {W, R"(\\?\C:)", "C:", false},
      {W, "\\", "/", true},
      {W, R"(\\server\share)", "//server/share", true},
      {W, R"(\\Server\share)", R"(\\server\share)", false},
      {W, R"(\\?\UNC\server\share)", R"(\\server\share)", false},
      {W, "Users", "users", false},
      {W, "ann", "ann", true},
      {P, "a", "A", false},
      {P, "/", "/", true},
      {P, "C:", "c:", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rules_name(c.rules) + " " + std::string(c.a) + " vs " + std::string(c.b));
    EXPECT_EQ(component_equal(c.a, c.b, c.rules), c.equal);
    // The swapped call catches a comparison that normalizes only one of its arguments.
    EXPECT_EQ(component_equal(c.b, c.a, c.rules), c.equal);
  }
}

// Equality of paths follows from their components, so `C:\a\.\b` equals `C:\a\b`, but `C:\a\..\b`
// does not equal `C:\b`. In a verbatim path `.` is a real component, which makes `\\?\C:\a\.\b`
// differ from `\\?\C:\a\b`.
TEST(PathComponents, PathEquality) {
  struct Case {
    Rules rules;
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {W, R"(C:\Users\ann)", R"(c:\Users\ann\)", true},
      {W, R"(C:\Users\ann)", "C:/Users/ann", true},
      {W, R"(C:\Users\ann)", R"(C:\users\ann)", false},
      {W, R"(C:\a\.\b)", R"(C:\a\b)", true},
      {W, R"(C:\a\\b)", R"(C:\a\b)", true},
      {W, R"(C:\a\..\b)", R"(C:\b)", false},
      {W, R"(\\?\C:\a)", R"(C:\a)", false},
      {W, R"(\\?\c:\a)", R"(\\?\C:\a\)", true},
      {W, R"(\\?\C:\a\.\b)", R"(\\?\C:\a\b)", false},
      {W, R"(\\server\share\a)", "//server/share/a", true},
      {W, R"(\\server\share)", R"(\\server\share\)", true},
      {W, "C:a", R"(C:\a)", false},
      {W, "D:\\", "D:", false},
      {P, "/a/b", "/a//b/", true},
      {P, "/a/./b", "/a/b", true},
      {P, "/A", "/a", false},
      {P, R"(a\b)", "a/b", false},
      {P, "/a", "a", false},
      {P, "/", "//", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rules_name(c.rules) + " " + std::string(c.a) + " vs " + std::string(c.b));
    EXPECT_EQ(equal(c.a, c.b, c.rules), c.equal);
    EXPECT_EQ(equal(c.b, c.a, c.rules), c.equal);
  }
}

// Containment is decided component by component, not by leading text: `/home/annie` starts with
// the characters of `/home/ann` but is not inside it. A path lies inside itself, with an empty
// rest, and an empty ancestor holds any path in the table, giving back its components whole.
TEST(PathComponents, LiesInsideAndStripPrefix) {
  struct Case {
    Rules rules;
    std::string_view path, ancestor;
    // An engaged but empty list means path and ancestor are the same, which differs from no value.
    std::optional<Parts> rest;  // none: not inside
  };
  const Case cases[] = {
      {W, R"(C:\Users\ann\Desktop)", R"(c:\Users\)", Parts{"ann", "Desktop"}},
      {W, R"(C:\Users\ann\Desktop)", R"(C:\users)", std::nullopt},
      {W, R"(C:\Users\annie)", R"(C:\Users\ann)", std::nullopt},
      {W, R"(C:\Users)", R"(C:\Users\ann)", std::nullopt},
      {W, R"(C:\)", "C:/", Parts{}},
      {W, R"(D:\x)", R"(C:\)", std::nullopt},
      {W, R"(C:\x)", "C:", Parts{"\\", "x"}},
      {W, R"(\\server\share\a\b)", R"(\\server\share\)", Parts{"a", "b"}},
      {W, R"(\\?\C:\a\b)", R"(C:\a)", std::nullopt},
      {P, "/home/ann/x", "/home/ann/", Parts{"x"}},
      {P, "/home/annie", "/home/ann", std::nullopt},
      {P, "/home", "/", Parts{"home"}},
      {P, "/", "/", Parts{}},
      {P, "/home/ann", "home", std::nullopt},
      {P, "/a/b", "", Parts{"/", "a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rules_name(c.rules) + " " + std::string(c.path) + " in " +
                 std::string(c.ancestor));
    EXPECT_EQ(strip_prefix(c.path, c.ancestor, c.rules), c.rest);
    // Both functions must agree on each row, so the yes or no answer is derived from the same
    // expected value.
    EXPECT_EQ(lies_inside(c.path, c.ancestor, c.rules), c.rest.has_value());
  }
}

// The components are views into the caller's text, not copies, so that text must outlive them.
TEST(PathComponents, StrippedComponentsViewTheGivenPath) {
  const std::string path = "/data/photos/2023";
  auto rest = strip_prefix(path, "/data");
  ASSERT_TRUE(rest.has_value());
  ASSERT_EQ(rest->size(), 2u);
  // `/data/` takes six characters, so `photos` must start at offset 6 of the original buffer.
  // Comparing addresses shows this where comparing text would not.
  EXPECT_EQ((*rest)[0].data(), path.data() + 6);
}

// Named components are what is left once prefix and root are taken away. `\\?\UNC\srv\sh\a\b`
// gives `a` and `b`, because server and share belong to the prefix, and `D:\` gives nothing.
TEST(PathComponents, NamedComponents) {
  struct Case {
    Rules rules;
    std::string_view path;
    Parts expected;
  };
  const Case cases[] = {
      {W, R"(C:\Users\ann\Desktop)", {"Users", "ann", "Desktop"}},
      {W, R"(D:\)", {}},
      {W, R"(\\?\UNC\srv\sh\a\b)", {"a", "b"}},
      {W, R"(\\server\share\x)", {"x"}},
      {W, R"(\\?\C:\Users\.)", {"Users", "."}},
      {W, "C:x", {"x"}},
      {P, "/home/ann", {"home", "ann"}},
      {P, "/", {}},
      {P, "a/b", {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rules_name(c.rules) + " " + std::string(c.path));
    EXPECT_EQ(named_components(c.path, c.rules), c.expected);
  }
}

// Under Windows a path needs both a prefix and a root: `C:x` lacks the root and `\x` lacks the
// prefix. `\\server\share` passes because its root is implied. Under POSIX a leading `/` decides,
// so `C:\x` is relative there.
TEST(PathComponents, Absolute) {
  struct Case {
    Rules rules;
    std::string_view path;
    bool absolute;
  };
  const Case cases[] = {
      {W, R"(C:\x)", true},     {W, "c:/x", true},
      {W, R"(C:\)", true},      {W, "C:", false},
      {W, "C:x", false},        {W, R"(\x)", false},
      {W, "x", false},          {W, R"(\\server\share)", true},
      {W, R"(\\?\C:\x)", true}, {W, R"(\\.\COM1)", true},
      {W, "", false},           {P, "/x", true},
      {P, "/", true},           {P, "x", false},
      {P, R"(C:\x)", false},    {P, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rules_name(c.rules) + " " + std::string(c.path));
    EXPECT_EQ(is_absolute(c.path, c.rules), c.absolute);
  }
}

// The prefix and root keep their spelling and the names after them are joined with the separator
// of the rules. `C:/Users//ann/./x` splits into `C:`, `/`, `Users`, `ann`, `x` and comes back as
// `C:/Users\ann\x`. The result is therefore one spelling per prefix and root as written, not one
// for all equal paths.
TEST(PathComponents, NormalizedIsTheOneSpelling) {
  struct Case {
    Rules rules;
    std::string_view path;
    std::string_view expected;
  };
  const Case cases[] = {
      {P, "/a/b", "/a/b"},
      {P, "/a/b/", "/a/b"},
      {P, "/a//b/./", "/a/b"},
      {P, "//a/.//b//.", "/a/b"},
      {P, "/", "/"},
      {P, "///", "/"},
      {P, "/a/../b", "/a/../b"},
      {P, "./a/", "./a"},
      {P, "/a\\b/", "/a\\b"},
      {W, "C:\\Users\\ann\\", "C:\\Users\\ann"},
      {W, "C:/Users//ann/./x", "C:/Users\\ann\\x"},
      {W, "C:\\", "C:\\"},
      {W, "C:a\\\\b\\", "C:a\\b"},
      {W, "c:", "c:"},
      {W, "\\\\server\\share\\x\\", "\\\\server\\share\\x"},
      {W, "//server/share", "//server/share\\"},
      {W, "\\\\?\\C:\\a\\.\\b/c", "\\\\?\\C:\\a\\.\\b/c"},
      {W, "\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rules_name(c.rules) + " " + std::string(c.path));
    const std::string normal = normalized(c.path, c.rules);
    EXPECT_EQ(normal, c.expected);
    EXPECT_TRUE(equal(normal, c.path, c.rules));
    // Normalizing a second time must change nothing, or a stored normal form would drift from a
    // freshly made one.
    EXPECT_EQ(normalized(normal, c.rules), normal);
  }
}

// A separator is put in only where the base does not end in one, and the base is otherwise left as
// written: `C:/a/` with `x` gives `C:/a/x`. `C:` gets none, since `C:\x` would be another,
// absolute path. Under POSIX the backslash ending `a\` is part of the name, so a slash follows it.
TEST(PathComponents, Join) {
  struct Case {
    Rules rules;
    std::string_view base, name, expected;
  };
  const Case cases[] = {
      {P, "/a", "b", "/a/b"},
      {P, "/", "b", "/b"},
      {P, "/a/", "b", "/a/b"},
      {P, "", "b", "b"},
      {P, R"(a\)", "b", R"(a\/b)"},
      {P, "/a", "naïve name", "/a/naïve name"},
      {W, R"(C:\Users)", "ann", R"(C:\Users\ann)"},
      {W, R"(C:\)", "x", R"(C:\x)"},
      {W, "C:/a/", "x", "C:/a/x"},
      {W, "C:", "x", "C:x"},
      {W, R"(\\server\share)", "x", R"(\\server\share\x)"},
      {W, R"(\\?\C:\a)", "x", R"(\\?\C:\a\x)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rules_name(c.rules) + " " + std::string(c.base) + " + " + std::string(c.name));
    EXPECT_EQ(join(c.base, c.name, c.rules), c.expected);
  }
}

// Ties join to strip_prefix: with a base that already ends in a separator, taking the base off
// again must leave exactly the added name.
TEST(PathComponents, JoinedNameIsTheLastComponent) {
  for (Rules rules : {W, P}) {
    SCOPED_TRACE(rules_name(rules));
    const std::string base = rules == W ? R"(C:\Users\)" : "/home/";
    const std::string joined = join(base, "ann", rules);
    auto rest = strip_prefix(joined, base, rules);
    ASSERT_TRUE(rest.has_value());
    EXPECT_EQ(*rest, Parts{"ann"});
  }
}

// Tells whether a text can stand as one name in a folder. Separators, the empty text, `.`, `..`, a
// NUL byte and a Windows drive prefix rule it out, while `...` is an ordinary name. The NUL row
// gives its length, 3, because a view made from the bare literal would end before the NUL.
TEST(PathComponents, SingleComponent) {
  struct Case {
    Rules rules;
    std::string_view name;
    bool single;
  };
  const Case cases[] = {
      {P, "a", true},
      {P, R"(a\b)", true},
      {P, "a/b", false},
      {P, "", false},
      {P, "name with spaces", true},
      {P, ".", false},
      {P, "..", false},
      {P, "...", true},
      {P, ".hidden", true},
      {P, std::string_view("a\0b", 3), false},
      {W, "a", true},
      {W, R"(a\b)", false},
      {W, "a/b", false},
      {W, "C:", false},
      {W, "", false},
      {W, "Ünïcødé.txt", true},
      {W, "..", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rules_name(c.rules) + " " + std::string(c.name));
    EXPECT_EQ(is_single_component(c.name, c.rules), c.single);
  }
}

// Paths are ordered by their first differing component. For `/a/b` and `/a b` that is `a` against
// `a b`, so the shorter name wins, although in plain text the space (0x20) sorts before `/`
// (0x2F). In the last rows 0xC3 must sort after `z` (0x7A), which a comparison of signed chars
// would reverse.
TEST(PathCompare, OrdersByComponents) {
  struct Case {
    Rules rules;
    std::string_view less;
    std::string_view more;
  };
  // Each row: `less` sorts strictly before `more`.
  const Case cases[] = {
      // A name that is a leading part of another comes first, although `\`
      // sorts after a space in plain text order.
      {W, R"(C:\a\b)", R"(C:\a b)"},
      {W, R"(C:\z)", R"(D:\a)"},
      {W, R"(c:\z)", R"(D:\a)"},
      {W, R"(C:\a)", R"(C:\a\b)"},
      // Prefix forms: verbatim name, verbatim UNC, verbatim drive, device, UNC, drive.
      {W, R"(\\?\Volume{1}\x)", R"(\\?\UNC\srv\share\x)"},
      {W, R"(\\?\UNC\srv\share\x)", R"(\\?\C:\x)"},
      {W, R"(\\?\C:\x)", R"(\\.\COM1)"},
      {W, R"(\\.\COM1)", R"(\\srv\share\x)"},
      {W, R"(\\srv\share\x)", R"(A:\x)"},
      {W, R"(\\a\z)", R"(\\b\a)"},
      {W, R"(\\a\a)", R"(\\a\b)"},
      // A prefix before a root, a root before `.`, `.` before `..`, `..` before a name.
      {W, R"(C:\x)", R"(\x)"},
      {W, R"(.\x)", R"(..\x)"},
      {W, R"(..\x)", R"(a\x)"},
      {P, "/", "/a"},
      {P, "/a/b", "/a b"},
      {P, "/x", "./x"},
      {P, "./x", "../x"},
      {P, "../x", "x"},
      // Names compare as unsigned bytes.
      {P, "/z", "/\xC3\xA9"},
      {P, "/Z", "/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rules_name(c.rules) + " " + std::string(c.less) + " < " + std::string(c.more));
    EXPECT_EQ(compare(c.less, c.more, c.rules), std::strong_ordering::less);
    EXPECT_EQ(compare(c.more, c.less, c.rules), std::strong_ordering::greater);
  }
}

// An ordered container keyed by compare must treat the same paths as one that equal does, so both
// are asked about each pair.
TEST(PathCompare, EqualPathsCompareEqual) {
  struct Case {
    Rules rules;
    std::string_view a;
    std::string_view b;
  };
  const Case cases[] = {
      {W, R"(C:\Data)", "c:/Data/"},
      {W, R"(C:\a\.\b)", R"(C:\a\b)"},
      {W, R"(\\srv\share\x)", "//srv/share/x"},
      {P, "/a//b/", "/a/b"},
      {P, "/a/./b", "/a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rules_name(c.rules) + " " + std::string(c.a));
    EXPECT_EQ(compare(c.a, c.b, c.rules), std::strong_ordering::equal);
    EXPECT_TRUE(equal(c.a, c.b, c.rules));
  }
  // Case in names and the verbatim form of a drive keep paths apart in the ordering too, as they
  // do in equality.
  EXPECT_NE(compare(R"(C:\Users\me)", R"(\\?\C:\Users\me)", W), std::strong_ordering::equal);
  EXPECT_NE(compare("/A", "/a", P), std::strong_ordering::equal);
}

}  // namespace
}  // namespace tessarine::fs::path
