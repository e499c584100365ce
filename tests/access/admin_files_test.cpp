/*
 * Pins down the JSON text in which folder requests and measured folder trees are exchanged,
 * through two writer and reader pairs: write_paths with read_paths, and write_results with
 * read_results. Round-trip tests build trees with leaf, write them, compare the text or parts of
 * it, read it back and hand both trees to expect_same. Refusal tests feed handwritten text to a
 * reader and compare the error chain, mostly down to line and column, so rewording a message or
 * moving a check breaks them. Results are written as objects but also read as positional arrays,
 * and many cases use the shorter array form. The tests share no state and may run in any order.
 */
#include "access/admin_files.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/path_text.h"
#include "support/colliding_names.h"

namespace tessarine::access {
namespace {

using fs::AdminTree;
using fs::Measured;

// Sets three fields and leaves the rest at their defaults, which the expected texts rely on: flags
// false, file_count 0, and linked, entry_bytes and unreported empty or 0, so that their keys are
// not written.
AdminTree leaf(std::string name, std::uint64_t size, std::uint64_t inode) {
  AdminTree tree;
  tree.name = std::move(name);
  tree.self_size = size;
  tree.inode = inode;
  return tree;
}

// Field by field, children included, without recursion limits of its own.
void expect_same(const AdminTree& want, const AdminTree& got) {
  // An explicit stack of node pairs takes the place of the call stack, so depth costs heap memory.
  // The pointers stay valid because neither tree changes while they are held.
  std::vector<std::pair<const AdminTree*, const AdminTree*>> pending{{&want, &got}};
  while (!pending.empty()) {
    // The pair is copied out before pop_back; a reference to back() would dangle as soon as the
    // entry is removed.
    auto [a, b] = pending.back();
    pending.pop_back();
    // A failed ASSERT returns from this helper but not from the calling test, so the statements
    // after a call to expect_same still run.
    ASSERT_EQ(a->name, b->name);
    EXPECT_EQ(a->self_size, b->self_size);
    EXPECT_EQ(a->unreadable, b->unreadable);
    EXPECT_EQ(a->privacy_protected, b->privacy_protected);
    EXPECT_EQ(a->is_file, b->is_file);
    EXPECT_EQ(a->file_count, b->file_count);
    EXPECT_EQ(a->inode, b->inode);
    EXPECT_EQ(a->entry_bytes, b->entry_bytes);
    EXPECT_EQ(a->linked, b->linked);
    EXPECT_EQ(a->unreported, b->unreported);
    // Must stop here when the counts differ: the loop below indexes both vectors by the size of
    // the first, and would read past the end of a shorter second one.
    ASSERT_EQ(a->children.size(), b->children.size()) << a->name;
    for (std::size_t i = 0; i < a->children.size(); ++i) {
      pending.emplace_back(&a->children[i], &b->children[i]);
    }
  }
}

// Each folder with the identity the scan recorded for it.
TEST(AdminFiles, PathsAreWrittenCompactAndReadBack) {
  // 18446744073709551615 is the largest 64-bit unsigned value, so it comes back changed if a
  // number passes through a signed or floating type on the way. The double quote in the second
  // path must be escaped, while the apostrophe in the first stays as it is.
  const std::vector<fs::AdminRequest> paths{{"/home/o'brien/a b", 2049, 131, 29},
                                            {"/quote\"d", 0, 18446744073709551615U, 0},
                                            {"/", 1, 2, 0}};
  const std::string text = write_paths(paths);
  EXPECT_EQ(text,
            R"([["/home/o'brien/a b",2049,131,29],["/quote\"d",0,18446744073709551615,0],["/",1,2,0]])");
  auto read = read_paths(text);
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ(*read, paths);
  EXPECT_EQ(write_paths({}), "[]");
  // Holds each of the four whitespace characters JSON allows, outside the list and between its
  // tokens. The writer puts out none of them, but the reader has to accept them.
  auto spaced = read_paths(" \t\r\n[ [ \"/a\" ,1, 2,3 ] ]\n ");
  ASSERT_TRUE(spaced) << spaced.error().chain();
  EXPECT_EQ(*spaced, (std::vector<fs::AdminRequest>{{"/a", 1, 2, 3}}));
}

TEST(AdminFiles, ResultsAreWrittenInKeyOrder) {
  // The size given below is the tree's sum: 10 for the root, 104857600 for big.iso and 0 for
  // locked make 104857610.
  AdminTree root = leaf("/data", 10, 0);
  root.file_count = 3;
  AdminTree big = leaf("big.iso", 104857600, 7);
  big.is_file = true;
  AdminTree locked = leaf("locked", 0, 8);
  locked.unreadable = true;
  root.children.push_back(big);
  root.children.push_back(locked);
  std::vector<Measured> results(2);
  results[0].path = "/data";
  results[0].size = 104857610;
  results[0].tree = root;
  results[1].path = "/gone";
  results[1].reason = fs::kReasonMissing;
  // The comparison is exact, so key order is part of the format. The two records also show what is
  // left out or kept: a measured one has no "reason" key, while a failed one keeps "size" and
  // "tree" as null beside its reason.
  EXPECT_EQ(write_results(results),
            R"([{"path":"/data","size":104857610,"tree":{"name":"/data","self_size":10,)"
            R"("unreadable":false,"privacy_protected":false,"is_file":false,"file_count":3,)"
            R"("inode":0,"children":[{"name":"big.iso","self_size":104857600,"unreadable":false,)"
            R"("privacy_protected":false,"is_file":true,"file_count":0,"inode":7,"children":[]},)"
            R"({"name":"locked","self_size":0,"unreadable":true,"privacy_protected":false,)"
            R"("is_file":false,"file_count":0,"inode":8,"children":[]}]}},)"
            R"({"path":"/gone","size":null,"tree":null,"reason":"missing"}])");
  auto read = read_results(write_results(results));
  ASSERT_TRUE(read) << read.error().chain();
  ASSERT_EQ(read->size(), 2U);
  EXPECT_EQ((*read)[0].path, "/data");
  EXPECT_EQ((*read)[0].size, 104857610U);
  ASSERT_TRUE((*read)[0].tree);
  expect_same(root, *(*read)[0].tree);
  EXPECT_EQ((*read)[1].path, "/gone");
  EXPECT_FALSE((*read)[1].size);
  EXPECT_FALSE((*read)[1].tree);
  EXPECT_EQ((*read)[1].reason, fs::kReasonMissing);
  // The absent "reason" key of a measured record reads as an empty string, so an empty reason and
  // a present tree go together.
  EXPECT_EQ((*read)[0].reason, "");
  EXPECT_EQ(write_results({}), "[]");
}

// The linked files a node names travel with it, so that a graft records
// every name the measurement saw; a node naming none writes no "linked".
TEST(AdminFiles, LinkedFilesAreWrittenAndReadBack) {
  AdminTree root = leaf("/data", 10, 0);
  root.linked = {{2049, 77, 5000, true}, {2049, 78, 300, false}};
  root.children.push_back(leaf("sub", 4, 5));
  const std::string text = write_results({Measured{"/data", 14, root, ""}});
  EXPECT_NE(text.find(R"("linked":[[2049,77,5000,true],[2049,78,300,false]])"), std::string::npos)
      << text;
  // The search starts at the child's name. The root's own "linked" stands before its "children",
  // hence before that point, so a hit here could come only from the child.
  EXPECT_EQ(text.find("linked", text.find("\"sub\"")), std::string::npos) << text;
  auto read = read_results(text);
  ASSERT_TRUE(read) << read.error().chain();
  ASSERT_EQ(read->size(), 1u);
  ASSERT_TRUE((*read)[0].tree);
  EXPECT_EQ((*read)[0].tree->linked, root.linked);
  EXPECT_TRUE((*read)[0].tree->children.at(0).linked.empty());
  // Complete in all other respects, with size and tree together and the eight required tree fields
  // present, so that the three-number linked record, which lacks its flag, is what gets it
  // refused.
  auto short_record = read_results(R"([{"path":"/d","size":1,"tree":{"name":"/d","self_size":1,)"
                                   R"("unreadable":false,"privacy_protected":false,"is_file":false,)"
                                   R"("file_count":0,"inode":0,"children":[],"linked":[[1,2,3]]}}])");
  EXPECT_FALSE(short_record);
}

// The files of unknown link count a node counted travel with it, so that a
// graft records each in the scan's ledger: a folder's small ones, a large
// file's node itself. A node counting none writes no "unreported", so trees
// measured where link counts are known (Linux) are as large as before.
TEST(AdminFiles, UnreportedFilesAreWrittenAndReadBack) {
  AdminTree root = leaf("/data", 10, 0);
  // 3405691582 exceeds the largest signed 32-bit value, and 281474976710665 is 2 to the 48th plus
  // 9, so narrowing either one would show in the round trip. The second record has size 0 and must
  // still be written.
  root.unreported = {{3405691582, 281474976710665, 5000}, {3405691582, 78, 0}};
  AdminTree big = leaf("big.iso", 104857600, 7);
  big.is_file = true;
  big.unreported = {{3405691582, 7, 104857600}};
  root.children.push_back(big);
  root.children.push_back(leaf("sub", 4, 5));
  // Reached by index once both children are in place, because a reference taken before a later
  // push_back could be left dangling by a reallocation. Index 1 is "sub", which therefore has
  // linked files but no unreported ones.
  root.children[1].linked = {{1, 9, 30, true}};
  const std::string text = write_results({Measured{"/data", 104857614, root, ""}});
  // Fixes the key's place as well: after "inode", with the empty "linked" and the zero
  // "entry_bytes" left out between them, and before "children".
  EXPECT_NE(text.find(R"("inode":0,"unreported":[[3405691582,281474976710665,5000],)"
                      R"([3405691582,78,0]],"children":[)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("inode":7,"unreported":[[3405691582,7,104857600]],"children":[])"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("linked":[[1,9,30,true]],"children":[])"), std::string::npos)
      << "beside a node's linked files";
  EXPECT_EQ(text.find("unreported", text.find("\"sub\"")), std::string::npos) << text;
  auto read = read_results(text);
  ASSERT_TRUE(read) << read.error().chain();
  ASSERT_TRUE((*read)[0].tree);
  expect_same(root, *(*read)[0].tree);

  // In array form, after "entry_bytes"; each record exactly three numbers.
  const std::string array_node = R"([["/d",1,["/d",1,false,false,false,1,2,[],[],0,)";
  // The prefix leaves three brackets open, those of the node, the record and the list. What is
  // added here is the list of records followed by "]]]", and the cases below are put together the
  // same way.
  auto array = read_results(array_node + "[[2049,77,1]]]]]");
  ASSERT_TRUE(array) << array.error().chain();
  EXPECT_EQ((*array)[0].tree->unreported, (std::vector<AdminTree::UnreportedFile>{{2049, 77, 1}}));
  struct Case {
    std::string_view name;
    std::string records;
    std::string message;
  };
  // Too few numbers are reported as a wrong length, but a surplus one as trailing characters,
  // since the reader stops at the first element it has no place for.
  const Case cases[] = {
      {"short", "[[2049,77]]", "invalid length 2, expected an unreported file with 3 elements"},
      {"long", "[[2049,77,1,true]]", "trailing characters"},
      {"flagged", "[[2049,77,true]]", "invalid type: boolean `true`, expected u64"},
      {"an object", "[{}]", "invalid type: map, expected a sequence"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = read_results(array_node + c.records + "]]]");
    ASSERT_FALSE(refused);
    // Only the start is compared, because the chain goes on with a line and column that vary with
    // the length of each case.
    EXPECT_TRUE(refused.error().chain().starts_with(c.message)) << refused.error().chain();
  }
}

// A folder's own entry bytes, which its measured parent counted, travel
// with it, so that a graft can take them out of the parent with the folder;
// 0 writes no key.
TEST(AdminFiles, EntryBytesAreWrittenAndReadBack) {
  // 4106 is 10 bytes of the folder's own plus the 4096 entry bytes of "sub", which are counted
  // here and not in the child's self_size of 4. The measured total is therefore 4106 + 4 = 4110;
  // adding entry_bytes again would count them twice.
  AdminTree root = leaf("/data", 4106, 0);
  AdminTree sub = leaf("sub", 4, 5);
  sub.entry_bytes = 4096;
  root.children.push_back(sub);
  const std::string text = write_results({Measured{"/data", 4110, root, ""}});
  EXPECT_NE(text.find(R"("inode":5,"entry_bytes":4096,"children":[])"), std::string::npos) << text;
  // First and last occurrence coincide, so the key appears exactly once; the check above has
  // already shown that it appears at all.
  EXPECT_EQ(text.find("entry_bytes"), text.rfind("entry_bytes")) << "only where not 0";
  auto read = read_results(text);
  ASSERT_TRUE(read) << read.error().chain();
  ASSERT_TRUE((*read)[0].tree);
  expect_same(root, *(*read)[0].tree);
  // In array form, after "linked".
  auto array = read_results(R"([["/d",1,["/d",1,false,false,false,0,0,[["s",0,false,false,false,)"
                            R"(0,9,[],[],512]],[]]]])");
  // The child's array ends at entry_bytes and the root's at linked, so the fields after the eight
  // required ones may be cut off at different points within one tree.
  ASSERT_TRUE(array) << array.error().chain();
  EXPECT_EQ((*array)[0].tree->children.at(0).entry_bytes, 512u);
}

TEST(AdminFiles, NamesThatAreNotUtf8ComeBackAsTheirBytes) {
  const std::string root_path = "/data/lat1_\xE9t\xE9";
  // The first path holds bytes that are not UTF-8, the second a real U+FFFD character. Turning
  // undecodable bytes into U+FFFD would lose the first and make it look like a name of the second
  // kind.
  const std::vector<fs::AdminRequest> paths{{root_path, 1, 2, 3}, {"/data/bad\xEF\xBF\xBD", 4, 5, 6}};
  const std::string paths_text = write_paths(paths);
  EXPECT_EQ(paths_text, "[[\"" + path_text(paths[0].path) + "\",1,2,3],[\"" + path_text(paths[1].path) +
                            "\",4,5,6]]");
  auto read_back = read_paths(paths_text);
  ASSERT_TRUE(read_back) << read_back.error().chain();
  EXPECT_EQ(*read_back, paths);

  AdminTree root = leaf(root_path, 1, 0);
  // This name and the next differ only in that two invalid bytes stand where the other has two
  // U+FFFD characters. Under a lossy conversion both siblings would come back with the same name.
  root.children.push_back(leaf("bad\xFF\xFEname", 3, 1));
  root.children.push_back(leaf("bad\xEF\xBF\xBD\xEF\xBF\xBDname", 1, 2));
  std::vector<Measured> results(1);
  results[0].path = root_path;
  // The nodes add up to 5, not 3. The reader requires a size and a tree to come together but does
  // not compare the size with the tree's sum.
  results[0].size = 3;
  results[0].tree = root;
  auto read = read_results(write_results(results));
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ((*read)[0].path, root_path);
  expect_same(root, *(*read)[0].tree);

  // Escape characters that spell valid UTF-8 are no name's text form.
  auto forged = read_paths("[[\"/a/\xEE\xBF\x83\xEE\xBE\xA9\",1,2,3]]");
  // U+EFC3 and U+EFA9 end in C3 and A9, which together are the UTF-8 bytes of U+00E9. That
  // character needs no escaping, so accepting this spelling would give one path two text forms.
  // Columns count bytes: six before the escapes, six for the two of them, and the closing quote is
  // the 13th.
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().chain(),
            "invalid value: string \"/a/\\u{efc3}\\u{efa9}\", expected a path's text form "
            "at line 1 column 13");
}

TEST(AdminFiles, LenientFormsAreRead) {
  // Size and tree left out where null; unknown keys skipped whatever they
  // hold, a name once in each object of theirs; array forms.
  auto read = read_results(
      R"([{"path":"/a","reason":"missing","extra":{"x":[1,{"y":null,"x":2},{"y":0}],"z":"w"}},)"
      R"(["/b",null,null,"link"],)"
      R"(["/c",9,["/c",9,false,false,false,1,2,[)"
      R"({"total_size":4,"name":"n","self_size":0,"unreadable":true,"privacy_protected":true,)"
      R"("is_file":false,"file_count":0,"inode":3,"children":[]}]]],)"
      R"({"tree":null,"size":null,"path":"/d","reason":"changed"},)"
      R"(["/e",null,null,"refused"]])");
  // Object and array forms may be mixed, as in the third record, an array whose tree is an array
  // with an object as its child. Keys of an object may come in any order, as the fourth record
  // puts "tree" first and "path" last.
  ASSERT_TRUE(read) << read.error().chain();
  ASSERT_EQ(read->size(), 5U);
  EXPECT_EQ((*read)[0].path, "/a");
  EXPECT_FALSE((*read)[0].size);
  EXPECT_FALSE((*read)[0].tree);
  EXPECT_EQ((*read)[0].reason, fs::kReasonMissing);
  EXPECT_EQ((*read)[1].path, "/b");
  EXPECT_FALSE((*read)[1].size);
  EXPECT_FALSE((*read)[1].tree);
  ASSERT_TRUE((*read)[2].tree);
  const AdminTree& tree = *(*read)[2].tree;
  EXPECT_EQ(tree.name, "/c");
  EXPECT_EQ(tree.file_count, 1U);
  EXPECT_EQ(tree.inode, 2U);
  ASSERT_EQ(tree.children.size(), 1U);
  EXPECT_EQ(tree.children[0].name, "n");
  EXPECT_TRUE(tree.children[0].unreadable);
  EXPECT_TRUE(tree.children[0].privacy_protected);
  EXPECT_EQ(tree.children[0].inode, 3U);
  EXPECT_EQ((*read)[3].path, "/d");
  EXPECT_EQ((*read)[4].reason, fs::kReasonRefused);
}

// A record is what a child writes: a tree with its size, or a reason with
// neither. A name repeated in any object of a skipped value is refused as a
// known key repeated is, where it stands.
TEST(AdminFiles, ResultsRecordsHaveTwoForms) {
  const std::string tree = R"(["/a",1,false,false,false,0,2,[]])";
  const std::string form = "invalid value: expected a tree with its size, or a reason with neither";
  struct Case {
    std::string_view name;
    std::string text;
    std::string message;  // empty: read
  };
  // Whether size, tree and reason fit together can be judged only once a record ends, so those
  // errors give the column of its closing bracket or brace, such as 14 for the path alone. A
  // repeated name is refused at its own closing quote, before its value is read: the second "a" of
  // the first such case ends at column 44. An inner object's names must not leak into the outer
  // one, nor wipe out the names the outer one has already seen.
  const Case cases[] = {
      {"tree with its size", R"([["/a",1,)" + tree + "]]", ""},
      {"reason alone", R"([{"path":"/a","reason":"link"}])", ""},
      {"reason with null size and tree", R"([["/a",null,null,"failed"]])", ""},
      {"path alone", R"([{"path":"/a"}])", form + " at line 1 column 14"},
      {"size without tree", R"([["/a",5]])", form + " at line 1 column 9"},
      {"size with null tree", R"([{"path":"/a","size":5,"tree":null}])", form + " at line 1 column 35"},
      {"tree without size", R"([["/a",null,)" + tree + "]]", form + " at line 1 column 46"},
      {"tree and reason", R"([["/a",1,)" + tree + R"(,"link"]])", form + " at line 1 column 50"},
      {"size and reason", R"([["/a",1,null,"link"]])", form + " at line 1 column 21"},
      {"nulls without reason", R"([["/a",null,null]])", form + " at line 1 column 17"},
      {"a name twice in a skipped object",
       R"([{"path":"/a","reason":"link","x":{"a":1,"a":2}}])",
       "duplicate field \"a\" at line 1 column 44"},
      {"a name twice deep in a skipped value",
       R"([{"path":"/a","reason":"link","x":[{"b":{"c":0}},{"b":[{"c":1,"d":2,"c":3}]}]}])",
       "duplicate field \"c\" at line 1 column 71"},
      {"a name again after an inner object with it",
       R"([{"path":"/a","reason":"link","x":{"a":{"a":1,"b":2},"b":0,"a":3}}])",
       "duplicate field \"a\" at line 1 column 62"},
      {"the same names in sibling and nested objects",
       R"([{"path":"/a","reason":"link","x":{"a":{"a":{"a":1,"b":1},"b":1},"b":[{"a":0,"b":0}]}}])",
       ""},
      {"a name twice in a skipped member of a tree",
       R"([["/a",1,{"name":"/a","self_size":1,"unreadable":false,"privacy_protected":false,)"
       R"("is_file":false,"file_count":0,"inode":2,"children":[],"v":{"k":[],"k":{}}}]])",
       "duplicate field \"k\" at line 1 column 151"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_results(c.text);
    if (c.message.empty()) {
      EXPECT_TRUE(read) << read.error().chain();
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().chain(), c.message);
    }
  }
}

// A key repeated in one object, among many whose std::hash is one value or
// not, is refused where it stands with the key as quoted() writes it (in
// quotes, escaped, a long one by its start and its end), whether the object
// is a record, a tree or an object inside a skipped value.
TEST(AdminFiles, RefusesARepeatedKeyQuoted) {
  // Names with equal hashes land together in a hash table, so equality has to be decided on the
  // names themselves. If equal hashes passed for equal names, the valid texts below would be
  // refused.
  const std::vector<std::string> colliding = testing::names_sharing_std_hash(2000);
  // Gives the inside of an object: each colliding name with the value 0 and a comma after it. The
  // argument must therefore begin with another member, or the text would end in a stray comma.
  const auto members = [&](const std::string& then) {
    std::string text;
    for (const std::string& name : colliding) text += nlohmann::json(name).dump() + ":0,";
    return text + then;
  };
  const std::string tree_start =
      R"({"name":"/a","self_size":1,"unreadable":false,"privacy_protected":false,)"
      R"("is_file":false,"file_count":0,"inode":2,"children":[],)";
  struct Case {
    std::string_view name;
    std::string key;  // native bytes
    std::string before, after;
  };
  const std::string escaped = "a\"b\n\x01";
  const std::string long_key = "start" + std::string(1000, 'k') + "end";
  const Case cases[] = {
      {"escaped, in a record", escaped, R"([{"path":"/a","reason":"link",)", "}]"},
      {"long, in a record", long_key, R"([{"path":"/a","reason":"link",)", "}]"},
      {"escaped, in a skipped object", escaped, R"([{"path":"/a","reason":"link","x":{)", "}}]"},
      {"long, in a skipped object", long_key, R"([{"path":"/a","reason":"link","x":[{)", "}]}]"},
      {"escaped, in a tree", escaped, R"([{"path":"/a","size":1,"tree":)" + tree_start, "}}]"},
      {"long, in a tree", long_key, R"([{"path":"/a","size":1,"tree":)" + tree_start, "}}]"},
  };
  // Guards the test itself: if quoted() left this key whole, the long cases would no longer reach
  // the shortened form they are there for.
  ASSERT_NE(tessarine::quoted(long_key).find(kQuotedCutMark), std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The key after the colliding names, then again, or one of those again.
    const std::string key = nlohmann::json(c.key).dump();
    // Without a repetition the same text must be read; otherwise the refusals below could come
    // from something else in it.
    EXPECT_TRUE(read_results(c.before + members(key + ":1") + c.after));
    // Element 1234 lies well inside the colliding names, so comparing a key with just the first or
    // the latest one would not find it.
    for (const std::string& repeated : {c.key, colliding[1234]}) {
      const std::string again = nlohmann::json(repeated).dump();
      const std::string text = c.before + members(key + ":1," + again + ":2") + c.after;
      auto read = read_results(text);
      ASSERT_FALSE(read);
      // rfind finds the repetition, not the first use. Its zero-based offset plus the key's length
      // is the one-based column of the closing quote: an offset of 41 and a key of 3 bytes give
      // column 44. The line stays 1 because dump() escapes the line feed inside the key.
      EXPECT_EQ(read.error().chain(), "duplicate field " + tessarine::quoted(repeated) +
                                          " at line 1 column " +
                                          std::to_string(text.rfind(again) + again.size()));
    }
  }
}

TEST(AdminFiles, ReadersRefuseWithPlace) {
  const std::string node_without_inode =
      R"({"name":"r","self_size":0,"unreadable":false,"privacy_protected":false,)"
      R"("is_file":false,"file_count":0,"children":[]})";
  struct Case {
    // True sends the text to read_paths, false to read_results.
    bool paths;
    std::string text;
    std::string message;
  };
  // The column depends on the kind of error. A wrong scalar is reported at its last byte, a wrong
  // array or object at its opening bracket, a missing field or element at the closing bracket, and
  // a surplus element at its first byte. Types are checked as values arrive, so the reason 4 is
  // refused before the size without a tree beside it is noticed. A null counts as a use of its
  // key, hence the refused second "tree". The relative and empty paths are reported without a
  // place. Texts with a raw NUL pass their length, since a plain literal would end at that byte.
  const std::vector<Case> cases{
      {false, R"([{"size":1}])", "missing field `path` at line 1 column 11"},
      {false, R"([{"path":"a","path":"b"}])", "duplicate field \"path\" at line 1 column 19"},
      {false, R"([{"path":"a","tree":null,"tree":null}])",
       "duplicate field \"tree\" at line 1 column 31"},
      {false, R"([["a"]])", "invalid length 1, expected struct Measured with 3 elements at line 1 column 6"},
      {false, R"([[]])", "invalid length 0, expected struct Measured with 3 elements at line 1 column 3"},
      {false, R"([["a",1,null,"link",5]])", "trailing characters at line 1 column 21"},
      // A reason is one of the words a child writes.
      {false, R"([["a",1,null,4]])", "invalid type: integer `4`, expected a reason at line 1 column 14"},
      {false, R"([{"path":"a","reason":"oops"}])",
       "invalid value: string \"oops\", expected a reason at line 1 column 28"},
      {false, R"([{"path":"a","reason":"link","reason":"link"}])",
       "duplicate field \"reason\" at line 1 column 37"},
      // An unknown key is skipped once, refused when repeated.
      {false, R"([{"path":"a","x":1,"x":2}])", "duplicate field \"x\" at line 1 column 22"},
      {false, R"([{"path":"a","tree":{"name":"a","y":[],"y":{}}}])",
       "duplicate field \"y\" at line 1 column 42"},
      {false, R"([{"path":"a","tree":)" + node_without_inode + "}]",
       "missing field `inode` at line 1 column 136"},
      {false, R"([{"path":"a","tree":["a",0,false,false,false,0,0]}])",
       "invalid length 7, expected struct AdminTree with 8 elements at line 1 column 49"},
      {false, R"([{"path":"a","size":"x"}])", "invalid type: string \"x\", expected u64 at line 1 column 23"},
      {false, R"([{"path":"a","size":-1}])", "invalid value: integer `-1`, expected u64 at line 1 column 22"},
      {false, R"([{"path":"a","size":1.5}])",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 23"},
      {false, R"([{"path":"a","tree":7}])", "invalid type: integer `7`, expected struct AdminTree at line 1 column 21"},
      {false, R"([7])", "invalid type: integer `7`, expected struct Measured at line 1 column 2"},
      {false, R"({})", "invalid type: map, expected a sequence at line 1 column 1"},
      {false, "[]x", "trailing characters at line 1 column 3"},
      {false, "[]\n  ]", "trailing characters at line 2 column 3"},
      {true, R"([["/a",0,0,0]] [)", "trailing characters at line 1 column 16"},
      {true, "[1]", "invalid type: integer `1`, expected a sequence at line 1 column 2"},
      {true, R"(["/a"])", "invalid type: string \"/a\", expected a sequence at line 1 column 5"},
      {true, R"([{"path":"/a"}])", "invalid type: map, expected a sequence at line 1 column 2"},
      {true, R"([["/a",0,0,null]])", "invalid type: null, expected u64 at line 1 column 15"},
      {true, R"([[0,0,0,0]])", "invalid type: integer `0`, expected a string at line 1 column 3"},
      {true, R"([["/a",0,-1,0]])", "invalid value: integer `-1`, expected u64 at line 1 column 11"},
      {true, R"([["/a",0,0]])", "invalid length 3, expected a folder with 4 elements at line 1 column 11"},
      {true, R"([["/a",0,0,0,0]])", "trailing characters at line 1 column 14"},
      // Measured from wherever the child stands, or nothing at all.
      {true, R"([["a",0,0,0]])", "not an absolute path: \"a\""},
      {true, R"([["",0,0,0]])", "not an absolute path: \"\""},
      {true, "\"a\"", "invalid type: string \"a\", expected a sequence at line 1 column 3"},
      {true, "\xEF\xBB\xBF[]", "expected value at line 1 column 1"},
      {false, R"([{"path":"a","size":-0}])",
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 22"},
      {false, R"([{"path":"a","size":1e400}])", "number out of range at line 1 column 25"},
      {false, std::string("[]\0[]", 5), "trailing characters at line 1 column 3"},
      {true, std::string("[[\"/a\",0,0,0]]\n\0", 17), "trailing characters at line 2 column 1"},
      {true, R"([["/a\u0000b",0,0,0]])",
       "invalid value: string \"/a\\0b\", expected a string without NUL at line 1 column 13"},
      {false, R"([{"path":"/a\u0000"}])",
       "invalid value: string \"/a\\0\", expected a string without NUL at line 1 column 19"},
      {false, R"([{"path":"a","tree":["n\u0000",0,false,false,false,0,0,[]]}])",
       "invalid value: string \"n\\0\", expected a string without NUL at line 1 column 30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    if (c.paths) {
      auto read = read_paths(c.text);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().chain(), c.message);
    } else {
      auto read = read_results(c.text);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().chain(), c.message);
    }
  }
}

TEST(AdminFiles, SyntaxErrorsSayWhereReadingStopped) {
  // These stop at different points: before any value, inside the list, where a value is due after
  // a colon, and inside an object that has run on to another line.
  for (const std::string text : {"", "[", "[{\"path\":}]", "[\n{\"path\":\"a\"\n"}) {
    SCOPED_TRACE(text);
    auto read = read_results(text);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().chain().find(" at line "), std::string::npos) << read.error().chain();
    // The JSON library begins its own exception texts with this marker, and the reader's message
    // must not let it through.
    EXPECT_EQ(read.error().chain().find("json.exception"), std::string::npos) << read.error().chain();
  }
}

// A syntax error quotes only the last bytes read, whatever came before them
// (megabytes of line feeds once made a message eight times the file).
TEST(AdminFiles, ASyntaxErrorQuotesAShortWindow) {
  std::string window = "'...";
  // The expected window is 24 bytes long, the last 23 line feeds and the "x", with each feed
  // spelled out as eight characters. The leading dots stand for what was cut away.
  for (int k = 0; k < 23; ++k) window += "<U+000A>";
  const std::string feeds = "[" + std::string(std::size_t{1} << 20, '\n') + "x";
  const std::string expected = "syntax error while parsing value - invalid literal; last read: " +
                               window + "x' at line 1048577 column 1";
  auto paths = read_paths(feeds);
  ASSERT_FALSE(paths);
  EXPECT_EQ(paths.error().chain(), expected);
  auto results = read_results(feeds);
  ASSERT_FALSE(results);
  EXPECT_EQ(results.error().chain(), expected);
}

// What no file system holds, and more than was asked, is refused: a size
// over kMaxSizeBytes wherever a size stands, a result beyond the paths
// asked. Control bytes of any number are quoted within a few hundred bytes.
TEST(AdminFiles, SizesAndResultsBeyondWhatCanBeAreRefused) {
  // One more than the limit still fits an unsigned 64-bit number, so it is refused by the bound on
  // sizes and not as a number out of range. The columns point to its last digit: in the first case
  // 7 bytes come before it and its 19 digits end at 26.
  const std::string over = std::to_string(kMaxSizeBytes + 1);
  const std::string refused_size =
      "invalid value: integer `" + over + "`, expected a size of at most 9223372036854775807 bytes";
  struct Case {
    std::string_view name;
    std::string text;
    // Passed as the second argument of read_results, which the other tests leave out. The last
    // case allows one result and holds two, and is refused where the second record closes.
    std::size_t paths_asked;
    std::string message;
  };
  const Case cases[] = {
      {"a measured size", R"([["/a",)" + over + ",null]]", 1,
       refused_size + " at line 1 column 26"},
      {"a self_size", R"([["/a",1,["a",)" + over + ",false,false,false,0,1,[]]]]", 1,
       refused_size + " at line 1 column 33"},
      {"an entry's bytes", R"([["/a",1,["a",1,false,false,false,0,1,[],[],)" + over + ",[]]]]", 1,
       refused_size + " at line 1 column 63"},
      {"a linked file's size",
       R"([["/a",1,["a",1,false,false,false,0,1,[],[[1,2,)" + over + ",true]]]]]", 1,
       refused_size + " at line 1 column 66"},
      {"an unreported file's size",
       R"([["/a",1,["a",1,false,false,false,0,1,[],[],0,[[1,2,)" + over + "]]]]]", 1,
       refused_size + " at line 1 column 71"},
      {"two results for one path", R"([["",null,null,"link"],["",null,null,"link"]])", 1,
       "more results than paths asked (1) at line 1 column 44"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_results(c.text, c.paths_asked);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().chain(), c.message);
  }
  // Both limits are inclusive: a size of exactly kMaxSizeBytes and as many results as paths asked
  // are still read.
  const std::string largest =
      R"([["/a",9223372036854775807,["/a",9223372036854775807,false,false,false,0,1,[]]],)"
      R"(["/b",null,null,"missing"]])";
  auto read = read_results(largest, 2);
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ(read->at(0).size, kMaxSizeBytes);

  // JSON allows this byte unescaped in a string, so the text is well formed and fails for its
  // type. In the message each one becomes six characters, and 104 of them would take 624, so
  // staying within 400 shows that the quotation is cut.
  const std::string dels = "\"" + std::string(104, '\x7f') + "\"";
  for (bool paths : {true, false}) {
    SCOPED_TRACE(paths ? "paths" : "results");
    // The error is copied into a variable of its own, because the read result it belongs to is a
    // temporary that is gone after this statement.
    const auto refused = paths ? read_paths(dels).error() : read_results(dels).error();
    EXPECT_TRUE(refused.chain().starts_with("invalid type: string \"\\u{7f}\\u{7f}"))
        << refused.chain();
    EXPECT_LE(refused.chain().size(), 400u) << refused.chain();
  }
}

// A list of paths is read up to kMaxPathsBytes; a longer text is refused
// before it is read.
TEST(AdminFiles, PathsAreBoundedInSize) {
  // The 13 bytes subtracted are the four before the run of letters, two brackets, a quote and the
  // slash, and the nine after it. The path itself includes the slash, which is why its expected
  // length is 12 below the limit.
  std::string largest = "[[\"/" + std::string(kMaxPathsBytes - 13, 'a') + "\",0,0,0]]";
  ASSERT_EQ(largest.size(), kMaxPathsBytes);
  auto read = read_paths(largest);
  ASSERT_TRUE(read) << read.error().chain();
  EXPECT_EQ(read->at(0).path.size(), kMaxPathsBytes - 12);
  // A space after the first bracket leaves the JSON valid and makes it one byte too long, so size
  // is the only ground for refusal.
  largest.insert(1, " ");
  auto refused = read_paths(largest);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().chain(), "the list of paths is larger than 4194304 bytes");
}

TEST(AdminFiles, HalfAMillionLevelsAreReadAndFreedWithoutRecursion) {
  // Deeper than any thread's stack allows a recursion per level.
  constexpr std::size_t kDepth = 500'000;
  std::string text = R"([["/r",1,)";
  // Runs kDepth + 1 times, so the chain has kDepth steps from the outermost node to the innermost.
  // Each node opens two brackets, its own and that of its children, which the next loop closes.
  for (std::size_t level = 0; level <= kDepth; ++level) text += R"(["d",0,false,false,false,0,0,[)";
  for (std::size_t level = 0; level <= kDepth; ++level) text += "]]";
  text += "]]";
  {
    // Confined to a block so that the deep tree is destroyed here, which tests freeing it as well
    // as reading it.
    auto read = read_results(text);
    ASSERT_TRUE(read) << read.error().chain();
    std::size_t depth = 0;
    for (const AdminTree* at = &*(*read)[0].tree; !at->children.empty(); at = &at->children[0]) {
      ++depth;
    }
    EXPECT_EQ(depth, kDepth);
  }
  // Cut short: the reader fails with everything open and frees what it built.
  text.resize(text.size() - 3);
  // The three bytes cut off are the closing brackets of the list, the record and the outermost
  // node. The levels below are complete by then, so a failed read has a chain of nearly full depth
  // to release.
  EXPECT_FALSE(read_results(text));
}

TEST(AdminFiles, DeepTreeIsReadBackWithoutDepthLimit) {
  // Far deeper than any recursion limit of a JSON reader.
  constexpr int kDepth = 1000;
  AdminTree root = leaf("/deep", 1, 1);
  AdminTree* at = &root;
  for (int level = 1; level <= kDepth; ++level) {
    // Both children are added before the pointer moves on, since the second push_back may
    // reallocate and move the first child. Later rounds add only to deeper vectors and leave this
    // one alone. The extra "f" leaf gives each level a sibling, so the reader must come back out
    // to the right parent after the deep branch.
    at->children.push_back(leaf("d" + std::to_string(level), level, level + 1));
    at->children.push_back(leaf("f" + std::to_string(level), 0, 0));
    at = &at->children.front();
  }
  std::vector<Measured> results(1);
  results[0].path = "/deep";
  results[0].size = 1;
  results[0].tree = root;
  auto read = read_results(write_results(results));
  ASSERT_TRUE(read) << read.error().chain();
  ASSERT_EQ(read->size(), 1U);
  ASSERT_TRUE((*read)[0].tree);
  expect_same(root, *(*read)[0].tree);
}

}  // namespace
}  // namespace tessarine::access
