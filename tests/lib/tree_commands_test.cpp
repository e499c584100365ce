#include "lib/tree_commands.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib_support.h"
#include "support/temp_tree.h"

namespace tessarine::lib {
namespace {

using testing::Json;
using testing::is_scan_finished;
using testing::Shell;

// The reply of tree_get after a scan-finished event: the walk publishes its
// final state before it calls the finish callback, so the reply is complete.
Json completed_tree(Shell& shell) {
  Json reply = shell.ok("tree_get");
  EXPECT_TRUE(reply.is_object() && reply.value("completed", false)) << reply.dump();
  return reply;
}

TEST(ShellTreeCommands, BeforeAnyScan) {
  Shell shell;
  EXPECT_TRUE(shell.ok("tree_get").is_null());
  EXPECT_EQ(shell.ok("scan_progress_bytes"), Json(0));
  EXPECT_EQ(shell.ok("tree_unreadable"), Json::array());
  EXPECT_EQ(shell.error("tree_rescan_subtree"), "nothing has been scanned yet");
  EXPECT_EQ(shell.error("tree_rescan_subtree", Json{{"path", nullptr}}),
            "nothing has been scanned yet");
  EXPECT_EQ(shell.error("tree_initialize", Json{{"path", "/no/such/folder/here"}}),
            "path doesn't exist");
  EXPECT_TRUE(shell.ok("tree_get").is_null());
}

// Under a hard limit of 40 open files, as a container or a service may set
// on a machine with many cores, a scan of a tree both wide and deep finishes
// (within a deadline far beyond its time on a loaded machine), exact or
// telling each folder no descriptor came free for, and tree_get answers
// while it runs and after. Run in a process of its own (this test program
// again, with the limit lowered by the shell before it starts).
TEST(ShellTreeCommands, AScanUnderAHardLimitOfFortyFilesFinishesAndAnswers) {
  constexpr const char* kChild = "TESSARINE_LIMITED_SCAN_ROOT";
  constexpr const char* kExpected = "TESSARINE_LIMITED_SCAN_BYTES";
  if (const char* root = std::getenv(kChild)) {
    Shell shell;
    shell.listen("main", "scan-finished");
    EXPECT_TRUE(shell.ok("tree_initialize", Json{{"path", root}}).is_null());
    EXPECT_TRUE(shell.ok("tree_get").is_object());
    auto events = shell.control->wait_messages("main", is_scan_finished, 1, std::chrono::minutes(4));
    ASSERT_TRUE(events) << "the scan did not finish";
    const Json reply = completed_tree(shell);
    if (reply["tree"]["unreadable_count"] == Json(0)) {
      EXPECT_EQ(reply["tree"]["total_size"], Json(std::stoull(std::getenv(kExpected))));
    } else {
      for (const Json& u : shell.ok("tree_unreadable")) {
        EXPECT_EQ(u.value("reason", ""), "out_of_descriptors") << u.dump();
      }
    }
    EXPECT_TRUE(shell.ok("tree_get").is_object());
    return;
  }
  tessarine::testing::TempTree tree;
  for (int c = 0; c < 200; ++c) {
    std::string rel = "c" + std::to_string(c);
    for (int d = 0; d < 6; ++d) rel += "/d";
    tree.write_file(rel + "/f", 100 + c);
    tree.write_file("c" + std::to_string(c) + "/side/g", 10);
  }
  std::uint64_t expected = 0;
  {
    Shell shell;
    shell.listen("main", "scan-finished");
    EXPECT_TRUE(shell.ok("tree_initialize", Json{{"path", tree.path()}}).is_null());
    ASSERT_TRUE(shell.control->wait_messages("main", is_scan_finished, 1, std::chrono::minutes(2)));
    expected = completed_tree(shell)["tree"]["total_size"].get<std::uint64_t>();
  }
  const std::string command =
      std::string(kChild) + "='" + tree.path() + "' " + kExpected + "=" + std::to_string(expected) +
      " timeout 300 sh -c 'ulimit -n 40 && exec \"$0\" --gtest_filter=" +
      "ShellTreeCommands.AScanUnderAHardLimitOfFortyFilesFinishesAndAnswers' " +
      "\"$(readlink /proc/" + std::to_string(::getpid()) + "/exe)\" 2>&1";
  FILE* child = ::popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, child)) > 0;) out.append(buffer, n);
  const int status = ::pclose(child);
  EXPECT_EQ(status, 0) << out.substr(0, 4000);
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out.substr(0, 4000);
}

TEST(ShellTreeCommands, ScanAFolderPollItAndRescanIt) {
  tessarine::testing::TempTree tree;
  tree.write_file("a.bin", 300000);
  tree.write_file("sub folder/b.bin", 120000);
  tree.write_file("sub folder/ä ö/c.bin", 4096);
  tree.write_file("empty.txt", 0);
  // The files and the two folder entries, each by the listing's size rule.
  const std::uint64_t expected =
      tessarine::testing::allocated_size(tree.path("a.bin")) +
      tessarine::testing::allocated_size(tree.path("sub folder/b.bin")) +
      tessarine::testing::allocated_size(tree.path("sub folder/ä ö/c.bin")) +
      tessarine::testing::allocated_size(tree.path("sub folder")) +
      tessarine::testing::allocated_size(tree.path("sub folder/ä ö"));

  Shell shell;
  shell.listen("main", "scan-finished");
  EXPECT_TRUE(shell.ok("tree_initialize", Json{{"path", tree.path()}}).is_null());
  auto events = shell.control->wait_messages("main", is_scan_finished, 1);
  ASSERT_TRUE(events);
  EXPECT_TRUE(events->front()["payload"].is_null());

  Json reply = completed_tree(shell);
  EXPECT_EQ(
      testing::keys_of(reply),
      (std::vector<std::string>{"completed", "error", "error_reason", "error_os_code", "tree",
                                "scan_measurements", "drive_kind", "storage", "storage_pending"}));
  EXPECT_EQ(testing::keys_of(reply["tree"]),
            (std::vector<std::string>{"name", "self_size", "total_size", "unreadable_count",
                                      "protected_count", "unreadable", "privacy_protected",
                                      "is_file", "file_count", "files_size", "hidden_count",
                                      "hidden_size", "children"}));
  EXPECT_EQ(testing::keys_of(reply["scan_measurements"]).front(), "scan_duration_ms");
  EXPECT_TRUE(reply["error"].is_null());
  EXPECT_EQ(reply["tree"]["total_size"], Json(expected));
  EXPECT_EQ(shell.ok("scan_progress_bytes"), Json(expected));

  // Two polls issued together are both answered.
  auto first = shell.control->invoke_async("main", "tree_get");
  auto second = shell.control->invoke_async("main", "tree_get");
  auto a = shell.control->wait_answer("main", first);
  auto b = shell.control->wait_answer("main", second);
  ASSERT_TRUE(a && b);
  EXPECT_EQ((*a)["value"]["tree"]["total_size"], Json(expected));
  EXPECT_EQ((*b)["value"]["tree"]["total_size"], Json(expected));

  // The same root again starts nothing; a missing path leaves the scan alone.
  auto scan = shell.api().current_scan.load();
  EXPECT_TRUE(shell.ok("tree_initialize", Json{{"path", tree.path()}}).is_null());
  EXPECT_EQ(shell.error("tree_initialize", Json{{"path", tree.path("nope")}}),
            "path doesn't exist");
  EXPECT_EQ(shell.api().current_scan.load(), scan);
  EXPECT_EQ(shell.ok("scan_progress_bytes"), Json(expected));

  EXPECT_EQ(shell.ok("tree_unreadable"), Json::array());
  EXPECT_EQ(shell.ok("tree_unreadable", Json{{"path", nullptr}}), Json::array());
  EXPECT_EQ(shell.ok("tree_unreadable", Json{{"path", "/not/in/the/scan"}}), Json::array());

  // A rescan of the root, given as null and as a missing key, each finish
  // with one more event.
  EXPECT_TRUE(shell.ok("tree_rescan_subtree", Json{{"path", nullptr}}).is_null());
  ASSERT_TRUE(shell.control->wait_messages("main", is_scan_finished, 2));
  EXPECT_EQ(completed_tree(shell)["tree"]["total_size"], Json(expected));
  EXPECT_TRUE(shell.ok("tree_rescan_subtree").is_null());
  ASSERT_TRUE(shell.control->wait_messages("main", is_scan_finished, 3));
  completed_tree(shell);
  // Small files are folded into their folder, so they are not paths of the tree.
  EXPECT_EQ(shell.error("tree_rescan_subtree", Json{{"path", tree.path("a.bin")}}),
            "no such path " + tessarine::quoted(tree.path("a.bin")));
  EXPECT_EQ(shell.api().current_scan.load(), scan);
}

// The folder the page shows stays in the reply's tree when everything it
// held has gone: an empty folder beside a large one is folded away unless
// tree_get is asked to keep it.
TEST(ShellTreeCommands, TreeGetKeepsTheFolderThePageShows) {
  tessarine::testing::TempTree tree;
  tree.write_file("big/a.bin", 20'000'000);
  tree.make_dir("Docs/Emptied");
  Shell shell;
  shell.listen("main", "scan-finished");
  EXPECT_TRUE(shell.ok("tree_initialize", Json{{"path", tree.path()}}).is_null());
  ASSERT_TRUE(shell.control->wait_messages("main", is_scan_finished, 1));
  const auto names = [](const Json& node) {
    std::vector<std::string> out;
    for (const Json& c : node["children"]) out.push_back(c["name"]);
    return out;
  };

  EXPECT_EQ(names(completed_tree(shell)["tree"]), std::vector<std::string>{"big"});
  const Json kept = shell.ok("tree_get", Json{{"keep", tree.path("Docs/Emptied")}});
  ASSERT_EQ(names(kept["tree"]), (std::vector<std::string>{"Docs", "big"}));
  const Json& docs = kept["tree"]["children"][0];
  ASSERT_EQ(names(docs), std::vector<std::string>{"Emptied"});
  EXPECT_EQ(docs["children"][0]["total_size"], Json(0));
  EXPECT_EQ(docs["children"][0]["file_count"], Json(0));
  EXPECT_EQ(kept["tree"]["total_size"], completed_tree(shell)["tree"]["total_size"]);
  // Asked again without it, or for a path not in the scan: folded away again.
  EXPECT_EQ(names(completed_tree(shell)["tree"]), std::vector<std::string>{"big"});
  EXPECT_EQ(names(shell.ok("tree_get", Json{{"keep", tree.path("Docs/None")}})["tree"]),
            std::vector<std::string>{"big"});
  EXPECT_EQ(names(shell.ok("tree_get", Json{{"keep", nullptr}})["tree"]),
            std::vector<std::string>{"big"});
}

}  // namespace
}  // namespace tessarine::lib
