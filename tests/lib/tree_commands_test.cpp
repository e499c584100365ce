#include "lib/tree_commands.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tessarine::lib
