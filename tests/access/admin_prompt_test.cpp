// The password prompt of a measurement as an agent shows it: the policy's
// message with the command line that write_child_arguments writes, laid out
// by the bidirectional algorithm (fribidi) and measured against a text
// agent's 80 x 24 terminal.
#include <fribidi.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "access/admin_child.h"
#include "base/utf8.h"
#include "fs/posix/elevated.h"

namespace tessarine::access {
namespace {

// The message of the measuring action, as packaging/com.tessarine.policy.in
// writes it, with "$(command_line)" where polkit puts the command line.
std::string policy_message() {
  std::ifstream in(std::string(TESSARINE_SOURCE_DIR) + "/packaging/com.tessarine.policy.in");
  std::ostringstream text;
  text << in.rdbuf();
  const std::string policy = text.str();
  const std::size_t action = policy.find("<action id=\"com.tessarine.measure-as-admin\">");
  const std::size_t start = policy.find("<message>", action) + std::string_view("<message>").size();
  return policy.substr(start, policy.find("</message>", start) - start);
}

// The prompt of a request whose arguments after the mode are `args`, and
// where in it (in code points) the first argument begins and the last ends.
struct Prompt {
  std::u32string text;
  std::size_t begin = 0;
  std::size_t end = 0;
};

std::u32string code_points(std::string_view utf8) {
  std::u32string out;
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t skip = 0;
    const std::size_t length = utf8_sequence_length(utf8, i, skip);
    if (length == 0) {
      out += U'\uFFFD';
      i += skip;
      continue;
    }
    out += utf8_decode(utf8, i, length);
    i += length;
  }
  return out;
}

Prompt prompt_of(const std::vector<std::string>& args) {
  const std::string message = policy_message();
  const std::size_t at = message.find("$(command_line)");
  std::string before = message.substr(0, at) + std::string(fs::posix::kInstalledProgram) + " " +
                       std::string(kMeasureAsAdmin) + " ";
  std::string joined;
  for (std::size_t i = 0; i < args.size(); ++i) joined += (i == 0 ? "" : " ") + args[i];
  Prompt prompt;
  prompt.begin = code_points(before).size();
  prompt.end = prompt.begin + code_points(joined).size();
  prompt.text = code_points(before + joined +
                            message.substr(at + std::string_view("$(command_line)").size()));
  return prompt;
}

// Whether, laid out as one line of a paragraph of direction `direction`,
// the prompt shows the characters from `begin` to `end` side by side in
// their logical order, left to right.
bool shown_in_order(const Prompt& prompt, FriBidiParType direction) {
  const auto length = static_cast<FriBidiStrIndex>(prompt.text.size());
  std::vector<FriBidiChar> text(prompt.text.begin(), prompt.text.end());
  std::vector<FriBidiCharType> types(text.size());
  std::vector<FriBidiBracketType> brackets(text.size());
  std::vector<FriBidiLevel> levels(text.size());
  fribidi_get_bidi_types(text.data(), length, types.data());
  fribidi_get_bracket_types(text.data(), length, types.data(), brackets.data());
  FriBidiParType base = direction;
  if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), length, &base,
                                          levels.data()) == 0) {
    return false;
  }
  // The logical place shown at each visual place.
  std::vector<FriBidiStrIndex> shown(text.size());
  for (FriBidiStrIndex i = 0; i < length; ++i) shown[static_cast<std::size_t>(i)] = i;
  if (fribidi_reorder_line(FRIBIDI_FLAGS_DEFAULT, types.data(), length, 0, base, levels.data(),
                           nullptr, shown.data()) == 0) {
    return false;
  }
  std::size_t first = 0;
  while (static_cast<std::size_t>(shown[first]) != prompt.begin) ++first;
  for (std::size_t k = 0; prompt.begin + k < prompt.end; ++k) {
    if (first + k >= shown.size() ||
        static_cast<std::size_t>(shown[first + k]) != prompt.begin + k) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> arguments_for(const std::vector<std::string>& folders) {
  ChildArguments arguments;
  arguments.folders = folders;
  arguments.paths = std::string(kPathsOnInput);
  arguments.results = "/tmp/tessarine-admin-0f0e0d0c-0b0a-4908-8706-050403020100/results.json";
  arguments.app_pid = "1721";
  auto written = write_child_arguments(arguments);
  EXPECT_TRUE(written) << written.error().chain();
  return written.value_or(std::vector<std::string>{});
}

// Whatever scripts the folders mix, the prompt shows every argument whole
// and in its place, each quote, space and slash where it stands and each
// component in its order, in a left-to-right and a right-to-left paragraph.
TEST(AdminPrompt, EveryFolderIsOneRunInItsPlaceAndOrder) {
  struct Case {
    std::string_view name;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {"a digit after a Hebrew letter", {"/home/u/\u05D0", "/2024/root"}},
      {"Hebrew folders side by side",
       {"/home/u/\u05EA\u05DE\u05D5\u05E0\u05D5\u05EA",
        "/\u05E9\u05E8\u05EA/\u05D2\u05D9\u05D1\u05D5\u05D9"}},
      {"slashes inside a right-to-left run",
       {"/a/\u05E9\u05E8\u05EA/1/\u05D2\u05D9\u05D1\u05D5\u05D9/b"}},
      {"Arabic letters", {"/home/u/\u0635\u0648\u0631", "/\u0628\u064A\u0627\u0646\u0627\u062A/x"}},
      {"Arabic-Indic digits", {"/a/\u0663\u0664/b", "/\u0661/2"}},
      {"European digits after Arabic letters", {"/\u0627\u0644/1.5/x", "/3"}},
      {"unassigned right-to-left code points", {"/a\u05FF/b", "/\U00010FFF/1"}},
      {"left-to-right and right-to-left in one name", {"/home/u/abc\u05D0 2/x", "/y"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Prompt prompt = prompt_of(arguments_for(c.folders));
    EXPECT_TRUE(shown_in_order(prompt, FRIBIDI_PAR_LTR));
    EXPECT_TRUE(shown_in_order(prompt, FRIBIDI_PAR_RTL));
  }
  // The folders as they are, not in their form, move one another: the check
  // sees it.
  const Prompt raw = prompt_of({"\"/home/u/\u05D0\"", "\"/2024/root\"", "-", "/tmp/r", "1721"});
  EXPECT_FALSE(shown_in_order(raw, FRIBIDI_PAR_LTR));
}

// The longest request the window makes, or the measuring mode takes, with the
// policy's message before it, fits a text agent's 80 x 24 terminal beside the
// agent's own lines (its heading, the identity, the password question and one
// spare): no byte of it takes more than one column, and a row holds at least
// 79 columns of it.
TEST(AdminPrompt, TheLongestRequestFitsOneScreen) {
  constexpr std::size_t kRows = 24 - 4;
  constexpr std::size_t kColumns = 79;
  std::vector<std::string> args;
  std::size_t folder_bytes = 0;
  for (std::size_t i = 0; i < kMaxNamedFolders; ++i) {
    const std::size_t bytes = kMaxFolderArgumentBytes / kMaxNamedFolders;
    args.push_back("\"/" + std::string(bytes - 3, 'a') + '"');
    folder_bytes += bytes;
  }
  ASSERT_EQ(folder_bytes, kMaxFolderArgumentBytes);
  args.push_back("-");
  args.push_back(std::string(kMaxOtherArgumentBytes - 1 - 10, 'r'));
  args.push_back("4294967295");
  const std::string message = policy_message();
  std::size_t bytes = message.size() - std::string_view("$(command_line)").size() +
                      fs::posix::kInstalledProgram.size() + 1 + kMeasureAsAdmin.size();
  for (const std::string& arg : args) bytes += 1 + arg.size();
  EXPECT_LE(bytes, kRows * kColumns);
  EXPECT_TRUE(parse_child_arguments(args)) << "the longest request the mode takes";
}

}  // namespace
}  // namespace tessarine::access
