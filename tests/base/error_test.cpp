#include "base/error.h"

#include <cerrno>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "base/utf8.h"

namespace tessarine {
namespace {

TEST(Error, ChainIsOutermostFirstJoinedByColon) {
  Error inner = errno_error(ENOENT);
  Error outer = inner.context("error reading the file").context("the administrator scan gave no results");
  EXPECT_EQ(outer.chain(),
            "the administrator scan gave no results: error reading the file: "
            "No such file or directory (os error 2)");
  EXPECT_EQ(outer.message(), "the administrator scan gave no results");
  ASSERT_NE(outer.os_error(), nullptr);
  EXPECT_EQ(outer.os_error()->code, ENOENT);
  EXPECT_EQ(outer.code(), Errc::NotFound);
}

TEST(Error, OsErrorKinds) {
  struct Case {
    int err;
    Errc kind;
  };
  for (const Case& c : {Case{ENOENT, Errc::NotFound}, Case{EACCES, Errc::AccessDenied},
                        Case{EPERM, Errc::AccessDenied}, Case{ETIMEDOUT, Errc::TimedOut},
                        Case{EINTR, Errc::Interrupted}, Case{EIO, Errc::Other}}) {
    SCOPED_TRACE(c.err);
    Error e = errno_error(c.err, "listing");
    EXPECT_EQ(e.code(), c.kind);
    EXPECT_TRUE(e.chain().ends_with(" (os error " + std::to_string(c.err) + ")"));
  }
}

// The refusals a user can act on carry their kind through any context put
// around them; the system's own text stays the chain's end.
TEST(Error, FailureKindsAUserCanActOn) {
  struct Case {
    std::string_view name;
    int err;
    FailureKind kind;
  };
  const Case cases[] = {
      {"no permission", EACCES, FailureKind::PermissionDenied},
      {"not permitted", EPERM, FailureKind::PermissionDenied},
      {"read-only file system", EROFS, FailureKind::ReadOnly},
      {"busy", EBUSY, FailureKind::Busy},
      {"text file busy", ETXTBSY, FailureKind::Busy},
      {"no space", ENOSPC, FailureKind::NoSpace},
      {"quota", EDQUOT, FailureKind::NoSpace},
      {"another file system", EXDEV, FailureKind::CrossDevice},
      {"missing", ENOENT, FailureKind::None},
      {"input/output", EIO, FailureKind::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Error e = errno_error(c.err, "moving x").context("not moved");
    EXPECT_EQ(e.failure_kind(), c.kind);
    EXPECT_EQ(failure_kind_from_errno(c.err), c.kind);
    EXPECT_TRUE(e.chain().ends_with(" (os error " + std::to_string(c.err) + ")")) << e.chain();
  }
  EXPECT_EQ(Error("a scan is already running").failure_kind(), FailureKind::None);
}

TEST(Error, PlainErrorHasNoCause) {
  Error e("a scan is already running");
  EXPECT_EQ(e.chain(), "a scan is already running");
  EXPECT_EQ(e.cause(), nullptr);
  EXPECT_EQ(e.os_error(), nullptr);
}

TEST(Quoted, EscapesLikeAStringLiteral) {
  EXPECT_EQ(quoted("/home/ann/Desktop"), "\"/home/ann/Desktop\"");
  EXPECT_EQ(quoted(R"(C:\Users\ann)"), R"("C:\\Users\\ann")");
  EXPECT_EQ(quoted("a\"b\nc\td"), R"("a\"b\nc\td")");
  EXPECT_EQ(quoted("\x01"), R"("\u{1}")");
  EXPECT_EQ(quoted("naïve"), "\"naïve\"");
  // Whatever could hide or move text shows as an escape.
  EXPECT_EQ(quoted("/a\xff\xfe"), R"("/a\xFF\xFE")");
  EXPECT_EQ(quoted("/a\u202E\u200Bb\u00A0"), R"("/a\u{202e}\u{200b}b\u{a0}")");
}

// Whatever the bytes, the quoted form stays within its budget; a text over
// it keeps its start and its end whole, each within half the budget, and
// never cuts a character in two.
TEST(Quoted, KeepsAFixedBudgetWhateverTheBytes) {
  const std::string folder = "/home/ann/" + std::string(600, 'a') + "/";
  const std::string euro = std::string(300, 'x') + "\u20ac";  // "€" ends it, after 300 bytes
  struct Case {
    std::string_view name;
    std::string text;
    std::string_view starts;
    std::string_view ends;
  };
  const Case cases[] = {
      {"104 DEL bytes", std::string(104, '\x7f'), "\"\\u{7f}", "\\u{7f}\""},
      {"a megabyte of line feeds", std::string(1 << 20, '\n'), "\"\\n", "\\n\""},
      {"a long path", folder + "report.pdf", "\"/home/ann/aaa", "aaa/report.pdf\""},
      {"quotes and backslashes", std::string(300, '"') + std::string(300, '\\'), "\"\\\"",
       "\\\\\""},
      {"a character at the cut", std::string(127, 'y') + "\u20ac" + euro, "\"yyy", "x\u20ac\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = tessarine::quoted(c.text);
    EXPECT_LE(out.size(), kQuotedPathBytes + 7);
    EXPECT_TRUE(out.starts_with(c.starts)) << out;
    EXPECT_TRUE(out.ends_with(c.ends)) << out;
    EXPECT_NE(out.find(kQuotedCutMark), std::string::npos) << out;
    // Every character is whole: the text's own "€" is kept or left out entire.
    EXPECT_GE(utf16_length(out), 0) << out;
  }
  // Exactly the budget is quoted whole.
  const std::string fits(kQuotedPathBytes, 'z');
  EXPECT_EQ(tessarine::quoted(fits), "\"" + fits + "\"");
}

}  // namespace
}  // namespace tessarine
