#include "api/snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/api_json.h"
#include "api/json_writer.h"

namespace tessarine::api {
namespace {

using disk::NodePtr;
using disk::SizeNode;

struct NodeSpec {
  std::string name;
  std::uint64_t files_size = 0;
  std::uint64_t file_count = 0;
  std::vector<NodePtr> children = {};
  bool unreadable = false;
  bool was_unreadable = false;
  bool privacy_protected = false;
  bool changed_during_scan = false;
  bool out_of_descriptors = false;
  disk::ReadFault fault = disk::ReadFault::None;
  bool is_file = false;
};

NodePtr node(NodeSpec s) {
  auto n = std::make_shared<SizeNode>();
  n->name = std::move(s.name);
  n->files_size = s.files_size;
  n->file_count = s.file_count;
  n->children = std::vector<disk::NodeSlot>(s.children.size());
  for (std::size_t i = 0; i < s.children.size(); ++i) n->children[i].store(s.children[i]);
  n->unreadable = s.unreadable;
  n->was_unreadable = s.was_unreadable;
  n->privacy_protected = s.privacy_protected;
  n->changed_during_scan = s.changed_during_scan;
  n->out_of_descriptors = s.out_of_descriptors;
  n->fault = s.fault;
  n->is_file = s.is_file;
  return n;
}

NodePtr folder(std::string name, std::uint64_t bytes, std::vector<NodePtr> children = {}) {
  return node({.name = std::move(name),
               .files_size = bytes,
               .file_count = bytes ? 1u : 0u,
               .children = std::move(children)});
}

NodePtr file(std::string name, std::uint64_t bytes) {
  return node({.name = std::move(name), .files_size = bytes, .is_file = true});
}

Snapshot snap(NodePtr root, SnapshotLimits limits = {},
              std::optional<std::string_view> path = std::nullopt,
              std::optional<std::string_view> keep = std::nullopt) {
  disk::NodeSlot slot;
  slot.store(std::move(root));
  return tree_snapshot(slot, limits, path, keep);
}

std::vector<std::string> names(const TreeNode& n) {
  std::vector<std::string> out;
  for (const TreeNode& c : n.children) out.push_back(c.name);
  return out;
}

TEST(TreeSnapshot, AnEmptyTree) {
  const Snapshot s = snap(folder("/data/root", 0));
  TreeNode expected;
  expected.name = "/data/root";
  EXPECT_EQ(s.root, expected);
  EXPECT_FALSE(s.path_total.has_value());
}

TEST(TreeSnapshot, TotalsAndALargeFileNode) {
  const Snapshot s = snap(folder("/r", 7, {file("movie.mkv", 200u << 20), folder("f", 5)}));
  EXPECT_EQ(s.root.total_size, (200u << 20) + 12);
  // f (5 bytes) is below a thousandth of the total and folded away.
  ASSERT_EQ(names(s.root), (std::vector<std::string>{"movie.mkv"}));
  EXPECT_EQ(s.root.hidden_count, 1u);
  EXPECT_EQ(s.root.hidden_size, 5u);
  EXPECT_EQ(s.root.self_size, 12u);
  EXPECT_EQ(s.root.files_size, 7u);
  const TreeNode& movie = s.root.children[0];
  EXPECT_TRUE(movie.is_file);
  EXPECT_EQ(movie.total_size, 200u << 20);
  EXPECT_EQ(movie.self_size, 200u << 20);
  EXPECT_EQ(movie.file_count, 0u);
  EXPECT_EQ(movie.files_size, 0u);
  EXPECT_EQ(movie.hidden_size, 0u);
  EXPECT_TRUE(movie.children.empty());
}

TEST(TreeSnapshot, TheSizeThresholdIsTheLesserOfAThousandthAnd32MiB) {
  struct Case {
    std::string_view name;
    std::uint64_t root_total;
    std::uint64_t child;
    bool kept;
  };
  const Case cases[] = {
      {"10 GB, just below", 10'000'000'000, 9'999'999, false},
      {"10 GB, at", 10'000'000'000, 10'000'000, true},
      {"100 GB, just below 32 MiB", 100'000'000'000, 33'554'431, false},
      {"100 GB, at 32 MiB", 100'000'000'000, 33'554'432, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Snapshot s =
        snap(folder("/r", 0, {folder("big", c.root_total - c.child), folder("probe", c.child)}));
    ASSERT_EQ(s.root.total_size, c.root_total);
    EXPECT_EQ(s.root.children.size(), c.kept ? 2u : 1u);
    EXPECT_EQ(s.root.hidden_count, c.kept ? 0u : 1u);
    EXPECT_EQ(s.root.hidden_size, c.kept ? 0u : c.child);
  }
  // A marked child is kept at any size.
  const Snapshot marked = snap(
      folder("/r", 0,
             {folder("big", 10'000'000'000),
              node({.name = "was", .files_size = 1, .file_count = 1, .was_unreadable = true})}));
  EXPECT_EQ(names(marked.root), (std::vector<std::string>{"was", "big"}));
}

TEST(TreeSnapshot, AtMost64ChildrenMarkedOnesFirst) {
  std::vector<NodePtr> children;
  for (int i = 0; i < 100; ++i) children.push_back(folder("c" + std::to_string(i), 1000 + i));
  children.push_back(node({.name = "tiny-denied", .unreadable = true}));
  children.push_back(
      node({.name = "tiny-was", .files_size = 1, .file_count = 1, .was_unreadable = true}));
  const Snapshot s = snap(folder("/r", 0, std::move(children)));
  ASSERT_EQ(s.root.children.size(), 64u);
  EXPECT_EQ(s.root.children[0].name, "tiny-denied");  // holds an unreadable folder
  EXPECT_EQ(s.root.children[1].name, "tiny-was");     // marked only
  EXPECT_EQ(s.root.children[2].name, "c99");          // then the largest
  EXPECT_EQ(s.root.children[63].name, "c38");
  EXPECT_EQ(s.root.hidden_count, 38u);
  std::uint64_t hidden = 0;
  for (int i = 0; i < 38; ++i) hidden += 1000 + i;
  EXPECT_EQ(s.root.hidden_size, hidden);
  EXPECT_EQ(s.root.self_size, hidden);
  EXPECT_EQ(s.root.unreadable_count, 1u);
}

TEST(TreeSnapshot, EqualChildrenAreOrderedByName) {
  std::vector<NodePtr> children;
  for (const char* n : {"delta", "alpha", "charlie", "bravo"}) children.push_back(folder(n, 50));
  const Snapshot s = snap(folder("/r", 0, std::move(children)));
  EXPECT_EQ(names(s.root), (std::vector<std::string>{"alpha", "bravo", "charlie", "delta"}));
}

TEST(TreeSnapshot, NodesAtDepth16GetNoChildren) {
  NodePtr chain = folder("n20", 100);
  for (int i = 19; i >= 1; --i) chain = folder("n" + std::to_string(i), 0, {chain});
  const Snapshot s = snap(folder("/r", 0, {chain}));
  const TreeNode* n = &s.root;
  for (int depth = 0; depth < 16; ++depth) {
    ASSERT_EQ(n->children.size(), 1u) << "depth " << depth;
    n = &n->children[0];
  }
  EXPECT_EQ(n->name, "n16");
  EXPECT_TRUE(n->children.empty());
  EXPECT_EQ(n->hidden_count, 1u);
  EXPECT_EQ(n->hidden_size, 100u);
  EXPECT_EQ(n->total_size, 100u);

  // Limits given by the caller.
  SnapshotLimits no_children;
  no_children.max_children = 0;
  EXPECT_TRUE(snap(folder("/r", 0, {chain}), no_children).root.children.empty());
  SnapshotLimits one_level;
  one_level.max_depth = 1;
  const Snapshot shallow = snap(folder("/r", 0, {chain}), one_level);
  ASSERT_EQ(shallow.root.children.size(), 1u);
  EXPECT_TRUE(shallow.root.children[0].children.empty());
}

TEST(TreeSnapshot, ATinyUnreadableFolderIsShownWithItsAncestors) {
  NodePtr deep = node({.name = "secret", .unreadable = true, .privacy_protected = true});
  NodePtr mid = folder("mid", 1, {folder("lower", 1, {deep})});
  const Snapshot s =
      snap(folder("/r", 0, {folder("huge", 1'000'000'000), folder("small", 1, {mid})}));
  ASSERT_EQ(names(s.root), (std::vector<std::string>{"small", "huge"}));
  const TreeNode& secret = s.root.children[0].children[0].children[0].children[0];
  EXPECT_EQ(secret.name, "secret");
  EXPECT_TRUE(secret.unreadable);
  EXPECT_TRUE(secret.privacy_protected);
  EXPECT_EQ(s.root.unreadable_count, 1u);
  EXPECT_EQ(s.root.protected_count, 1u);
  EXPECT_EQ(s.root.children[0].protected_count, 1u);
}

// Each folder tells the page its own reason, and each node counts the
// reasons below it: a folder that changed during the scan but was read, or
// was read in part, is not among the unreadable ones; a loop of links is,
// counted apart; a folder a read error kept unread has its reason and no
// count of its own (it could not be read, as a refused one).
TEST(TreeSnapshot, ReasonsAndTheirCounts) {
  NodePtr gone = node({.name = "gone", .unreadable = true, .changed_during_scan = true});
  NodePtr no_fd = node({.name = "nofd", .unreadable = true, .out_of_descriptors = true});
  NodePtr moving =
      node({.name = "moving", .files_size = 5, .file_count = 1, .changed_during_scan = true});
  NodePtr locked = node({.name = "locked", .unreadable = true});
  NodePtr loop = node({.name = "loop", .unreadable = true, .fault = disk::ReadFault::LoopOfLinks});
  NodePtr failing =
      node({.name = "failing", .unreadable = true, .fault = disk::ReadFault::ReadError});
  NodePtr partial = node(
      {.name = "partial", .files_size = 7, .file_count = 1, .fault = disk::ReadFault::ReadError});
  const Snapshot s = snap(
      folder("/r", 0, {folder("a", 1, {gone, no_fd, loop}), moving, locked, failing, partial}));
  EXPECT_EQ(s.root.unreadable_count, 5u);
  EXPECT_EQ(s.root.changed_unreadable_count, 1u);
  EXPECT_EQ(s.root.no_descriptor_count, 1u);
  EXPECT_EQ(s.root.changed_count, 2u);
  EXPECT_EQ(s.root.loop_count, 1u);
  EXPECT_EQ(s.root.partly_read_count, 1u);

  struct Case {
    std::string_view name;
    std::string_view reason;  // empty: no key
    bool unreadable;
  };
  const Case cases[] = {
      {"gone", "changed_during_scan", true},    {"nofd", "out_of_descriptors", true},
      {"moving", "changed_during_scan", false}, {"locked", "", true},
      {"loop", "loop_of_links", true},          {"failing", "read_error", true},
      {"partial", "read_error", false},         {"a", "", false}};
  JsonWriter out;
  write_tree_node(out, s.root);
  const auto root = nlohmann::json::parse(out.text());
  std::map<std::string, nlohmann::json> by_name;
  for (const auto& c : root["children"]) {
    by_name[c["name"]] = c;
    for (const auto& g : c["children"]) by_name[g["name"]] = g;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json& n = by_name.at(std::string(c.name));
    EXPECT_EQ(n["unreadable"], c.unreadable);
    EXPECT_EQ(n.value("reason", ""), c.reason);
  }
  EXPECT_EQ(root["changed_count"], 2);
  EXPECT_EQ(by_name.at("a")["changed_unreadable_count"], 1);
  EXPECT_EQ(by_name.at("a")["no_descriptor_count"], 1);
  EXPECT_EQ(by_name.at("a")["loop_count"], 1);
  EXPECT_EQ(root["loop_count"], 1);
  EXPECT_EQ(root["partly_read_count"], 1);
  EXPECT_FALSE(by_name.at("locked").contains("changed_count"));
  EXPECT_FALSE(by_name.at("failing").contains("partly_read_count"));
}

TEST(TreeSnapshot, TotalAtAPath) {
  NodePtr root =
      folder("/data/r", 1, {folder("a", 10, {folder("b", 100)}), file("big", 200u << 20)});
  EXPECT_EQ(snap(root, {}, "/data/r").path_total, (200u << 20) + 111);
  EXPECT_EQ(snap(root, {}, "/data/r/a").path_total, 110u);
  EXPECT_EQ(snap(root, {}, "/data/r/a/b/").path_total, 100u);
  EXPECT_EQ(snap(root, {}, "/data//r/./a/b").path_total, 100u);
  EXPECT_EQ(snap(root, {}, "/data/r/big").path_total, 200u << 20);
  EXPECT_FALSE(snap(root, {}, "/data/r/c").path_total.has_value());
  EXPECT_FALSE(snap(root, {}, "/other").path_total.has_value());
}

TEST(TreeSnapshot, APathAskedToBeKeptStaysWithTheFoldersAboveItHoweverSmall) {
  const auto tree = [] {
    std::vector<NodePtr> children;
    for (int i = 0; i < 70; ++i) children.push_back(folder("c" + std::to_string(i), 1'000'000));
    children.push_back(folder("Docs", 0, {folder("Emptied", 0), folder("other", 0)}));
    return folder("/r", 0, std::move(children));
  };
  const Snapshot plain = snap(tree());
  ASSERT_EQ(plain.root.children.size(), 64u);
  EXPECT_NE(plain.root.children.front().name, "Docs");

  struct Case {
    std::string_view name;
    std::string_view keep;
    bool docs_kept;
  };
  const Case cases[] = {
      {"the emptied folder", "/r/Docs/Emptied", true},
      {"its parent", "/r/Docs", true},
      {"a path written with a trailing separator", "/r/Docs/Emptied/", true},
      {"a path not in the tree", "/r/Docs/None", false},
      {"another root", "/other/Docs/Emptied", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Snapshot s = snap(tree(), {}, std::nullopt, c.keep);
    ASSERT_EQ(s.root.children.size(), 64u);
    EXPECT_EQ(s.root.total_size, plain.root.total_size);
    if (!c.docs_kept) {
      EXPECT_EQ(s.root, plain.root);
      continue;
    }
    // First among its siblings, so never cut by the limit of 64.
    const TreeNode& docs = s.root.children.front();
    EXPECT_EQ(docs.name, "Docs");
    EXPECT_EQ(docs.total_size, 0u);
    EXPECT_EQ(s.root.hidden_count, plain.root.hidden_count);
    EXPECT_EQ(names(docs), c.keep.ends_with("Docs") ? std::vector<std::string>{}
                                                    : std::vector<std::string>{"Emptied"});
    EXPECT_EQ(docs.hidden_count, c.keep.ends_with("Docs") ? 2u : 1u);
  }
}

// A path as deep as any tree a scan may hold is followed without the
// thread's stack, and the first of two namesakes that leads there wins.
TEST(TreeSnapshot, AKeepDownAChainOf300000FoldersAnswers) {
  constexpr std::size_t kDepth = 300'000;
  NodePtr chain = folder("d", 1);
  for (std::size_t i = 1; i < kDepth; ++i) chain = folder("d", 0, {chain});
  // A dead end of the same name before it, larger, so shown first unless
  // the chain is kept.
  const auto tree = [&] { return folder("/r", 0, {folder("d", 5), chain}); };
  std::string path = "/r";
  for (std::size_t i = 0; i < kDepth; ++i) path += "/d";

  const Snapshot plain = snap(tree());
  ASSERT_EQ(plain.root.children.size(), 2u);
  EXPECT_EQ(plain.root.children.front().total_size, 5u);

  const Snapshot s = snap(tree(), {}, path, path);
  EXPECT_EQ(s.path_total, 1u);
  const TreeNode* at = &s.root;
  for (std::uint64_t depth = 0; depth < kDefaultMaxDepth; ++depth) {
    ASSERT_FALSE(at->children.empty()) << depth;
    at = &at->children.front();
    EXPECT_EQ(at->name, "d");
    EXPECT_EQ(at->total_size, 1u);
  }
  EXPECT_FALSE(snap(tree(), {}, path + "/d").path_total.has_value());
}

TEST(TreeSnapshot, NamesKeepTheirBytes) {
  // The reply writes them in their text form (api_json).
  const Snapshot s = snap(folder("/r", 0, {folder("bad\xFFname", 10)}));
  ASSERT_EQ(s.root.children.size(), 1u);
  EXPECT_EQ(s.root.children[0].name, "bad\xFFname");
}

// The snapshot reads a tree that is being replaced under it: within one
// snapshot every total is its own bytes plus its children's.
TEST(TreeSnapshot, ConsistentWhileTheTreeChanges) {
  auto root = std::make_shared<SizeNode>();
  root->name = "/r";
  root->children = std::vector<disk::NodeSlot>(8);
  for (auto& slot : root->children) slot.store(folder("c", 1));
  disk::NodeSlot root_slot;
  root_slot.store(root);

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    std::uint64_t n = 0;
    while (!stop.load()) {
      for (auto& slot : root->children) {
        slot.store(folder("c" + std::to_string(n % 7), n % 1000, {folder("g", n % 13)}));
        ++n;
      }
    }
  });
  for (int i = 0; i < 300; ++i) {
    const Snapshot s = tree_snapshot(root_slot);
    std::uint64_t sum = 0;
    for (const TreeNode& c : s.root.children) {
      sum += c.total_size;
      std::uint64_t inner = c.files_size + c.hidden_size;
      for (const TreeNode& g : c.children) inner += g.total_size;
      EXPECT_EQ(c.total_size, inner);
    }
    EXPECT_EQ(s.root.total_size, sum + s.root.hidden_size);
  }
  stop = true;
  writer.join();
}

TEST(TreeSnapshot, JsonKeysInOrder) {
  const Snapshot s = snap(folder("/r", 3, {file("f", 200u << 20)}));
  JsonWriter out;
  write_tree_node(out, s.root);
  EXPECT_EQ(out.text(),
            "{\"name\":\"/r\",\"self_size\":3,\"total_size\":209715203,\"unreadable_count\":0,"
            "\"protected_count\":0,\"unreadable\":false,\"privacy_protected\":false,"
            "\"is_file\":false,\"file_count\":1,\"files_size\":3,\"hidden_count\":0,"
            "\"hidden_size\":0,\"children\":[{\"name\":\"f\",\"self_size\":209715200,"
            "\"total_size\":209715200,\"unreadable_count\":0,\"protected_count\":0,"
            "\"unreadable\":false,\"privacy_protected\":false,\"is_file\":true,"
            "\"file_count\":0,\"files_size\":0,\"hidden_count\":0,\"hidden_size\":0,"
            "\"children\":[]}]}");
}

}  // namespace
}  // namespace tessarine::api
