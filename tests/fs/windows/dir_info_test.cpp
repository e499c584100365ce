// The listing's record parsing, on buffers of FILE_ID_EXTD_DIR_INFO,
// FILE_ID_BOTH_DIR_INFO and FILE_FULL_DIR_INFO records built here as the
// system lays them out.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "fs/windows/listing.h"

namespace tessarine::fs::windows {
namespace {

// The records hold no volume serial, so parsing and listing take it as an argument. The tests use
// this value just to see it come back in volume_serial.
constexpr std::uint64_t kSerial = 0x1234ABCD;

// The tests fill this by position: name, attributes, tag, size, low id, high id. A field added in
// the middle would shift the values of the cases below. {L"."} alone gives an archive file of size
// 0 with id 0.
struct Record {
  std::wstring name;
  DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
  DWORD reparse_tag = 0;
  LONGLONG end_of_file = 0;
  std::uint64_t file_id = 0;
  std::uint64_t file_id_high = 0;  // of a 128-bit id
};

// The head of one record of `layout`, FileName excluded.
std::vector<std::byte> head_of(const Record& r, DirInfoLayout layout) {
  // FileNameLength counts bytes, not characters: "file.txt" has 8 two-byte units and gives 16.
  const auto name_bytes = static_cast<ULONG>(r.name.size() * sizeof(wchar_t));
  if (layout == DirInfoLayout::IdExtd) {
    FILE_ID_EXTD_DIR_INFO head{};
    head.FileAttributes = r.attributes;
    head.ReparsePointTag = r.reparse_tag;
    head.EndOfFile.QuadPart = r.end_of_file;
    // A fixed allocated size that differs from the end of file in the cases. A parser that took
    // the wrong field would report 4096 for the "plain" case, which expects 5000.
    head.AllocationSize.QuadPart = 4096;
    head.FileNameLength = name_bytes;
    // The 16-byte identifier takes the low half in bytes 0 to 7 and the high half in bytes 8 to
    // 15. Swapping the two copies would turn the plain 64-bit ids into ids with a high half, whose
    // index is no longer the id itself.
    std::memcpy(head.FileId.Identifier, &r.file_id, sizeof r.file_id);
    std::memcpy(head.FileId.Identifier + 8, &r.file_id_high, sizeof r.file_id_high);
    // The length is FileName's offset, not sizeof, which also counts the one-character array and
    // the padding at the end. The name has to start exactly at that offset.
    std::vector<std::byte> out(offsetof(FILE_ID_EXTD_DIR_INFO, FileName));
    std::memcpy(out.data(), &head, out.size());
    return out;
  }
  // This layout has no field for a file id, so file_id and file_id_high are dropped.
  if (layout == DirInfoLayout::Full) {
    FILE_FULL_DIR_INFO head{};
    head.FileAttributes = r.attributes;
    // One field serves two meanings, chosen by the reparse attribute. The nonzero 0x1234 in
    // ordinary records catches a parser that reads it as a tag or expects it to be zero.
    head.EaSize = (r.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? r.reparse_tag : 0x1234;
    head.EndOfFile.QuadPart = r.end_of_file;
    head.AllocationSize.QuadPart = 4096;
    head.FileNameLength = name_bytes;
    head.FileIndex = 0x5555;  // a position in the folder, never an identity
    std::vector<std::byte> out(offsetof(FILE_FULL_DIR_INFO, FileName));
    std::memcpy(out.data(), &head, out.size());
    return out;
  }
  FILE_ID_BOTH_DIR_INFO head{};
  head.FileAttributes = r.attributes;
  // The reparse tag of a reparse point, else the extended attributes' size.
  head.EaSize = (r.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? r.reparse_tag : 0x1234;
  head.EndOfFile.QuadPart = r.end_of_file;
  head.AllocationSize.QuadPart = 4096;
  head.FileNameLength = name_bytes;
  head.ShortNameLength = 4;
  std::memcpy(head.ShortName, L"AB~1", 8);
  // The cast to the signed field keeps the bits, so ~0ULL is stored as -1 and reads back as all
  // ones. There is no room for file_id_high here.
  head.FileId.QuadPart = static_cast<LONGLONG>(r.file_id);
  std::vector<std::byte> out(offsetof(FILE_ID_BOTH_DIR_INFO, FileName));
  std::memcpy(out.data(), &head, out.size());
  return out;
}

// Records laid out one after another, each 8-byte aligned, linked by
// NextEntryOffset (0 in the last), in a buffer of `capacity` bytes.
std::vector<std::byte> build(const std::vector<Record>& records,
                             DirInfoLayout layout = DirInfoLayout::IdExtd,
                             std::size_t capacity = kDirInfoBufferBytes) {
  // The buffer starts zeroed, so the alignment gaps and the space after the last record are zero.
  std::vector<std::byte> buffer(capacity);
  std::size_t pos = 0;
  std::size_t previous = 0;
  bool first = true;
  for (const Record& r : records) {
    const std::vector<std::byte> head = head_of(r, layout);
    const std::size_t size = head.size() + r.name.size() * sizeof(wchar_t);
    // The size before rounding is compared, since the last record needs no padding after it.
    // Callers have to choose a capacity that holds the records they pass.
    EXPECT_LE(pos + size, capacity);
    std::memcpy(buffer.data() + pos, head.data(), head.size());
    std::memcpy(buffer.data() + pos + head.size(), r.name.data(), r.name.size() * sizeof(wchar_t));
    if (!first) {
      // The offset counts from the start of the previous record, not of the buffer. It is written
      // back into that record once a following one exists, so the last keeps the 0 from its zeroed
      // head. NextEntryOffset is the first field in all three layouts, which is why the copy goes
      // to the record's start.
      const auto next = static_cast<ULONG>(pos - previous);
      std::memcpy(buffer.data() + previous, &next, sizeof next);
    }
    first = false;
    previous = pos;
    // Rounds the size up to a multiple of 8: an IdExtd head of 88 bytes and the 10 bytes of
    // "first" make 98, so the next record starts 104 bytes on. A size already at 104 stays 104.
    pos += (size + 7) & ~std::size_t{7};
  }
  return buffer;
}

std::vector<FolderEntry> parse(const std::vector<std::byte>& buffer,
                               const CompressedSize& compressed,
                               DirInfoLayout layout = DirInfoLayout::IdExtd) {
  // Records are appended to the vector, so a fresh one makes the entry counts in the tests those
  // of this buffer alone.
  std::vector<FolderEntry> out;
  append_dir_info_records(buffer, layout, kSerial, compressed, out);
  return out;
}

// For records whose size must come from the record itself: being asked at all fails the test. It
// then answers "unknown", so parsing can go on after the failure is reported.
CompressedSize no_compressed_size() {
  return [](std::wstring_view) -> std::optional<std::uint64_t> {
    ADD_FAILURE() << "asked for a compressed size";
    return std::nullopt;
  };
}

// The layouts whose records carry a file id. Full is left out because the tests that loop over
// this list put ids into their records, and two of them check the resulting indexes.
constexpr DirInfoLayout kLayouts[] = {DirInfoLayout::IdExtd, DirInfoLayout::IdBoth};

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// here when a layout is added. Full leaves the switch and takes the last return.
const char* name_of(DirInfoLayout layout) {
  switch (layout) {
    case DirInfoLayout::IdExtd:
      return "FILE_ID_EXTD_DIR_INFO";
    case DirInfoLayout::IdBoth:
      return "FILE_ID_BOTH_DIR_INFO";
    case DirInfoLayout::Full:
      break;
  }
  return "FILE_FULL_DIR_INFO";
}

TEST(DirInfoRecords, KindsIdentitiesAndNames) {
  struct Case {
    std::string_view name;
    Record record;
    // A link wins over the directory attribute: a junction or folder symlink expects is_dir false
    // and is_symlink true, so no case sets both.
    bool is_dir;
    bool is_symlink;
  };
  // The case of a link tag without the reparse attribute puts its tag into the record in the
  // IdExtd layout alone. In the other two, head_of writes 0x1234 into EaSize instead.
  const Case cases[] = {
      {"file", {L"file.txt", FILE_ATTRIBUTE_ARCHIVE, 0, 1234, 77}, false, false},
      {"folder", {L"folder", FILE_ATTRIBUTE_DIRECTORY, 0, 0, 78}, true, false},
      {"junction",
       {L"junction", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT,
        IO_REPARSE_TAG_MOUNT_POINT, 0, 79},
       false,
       true},
      {"file symlink",
       {L"link.txt", FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, 0, 80},
       false,
       true},
      {"folder symlink",
       {L"dirlink", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK,
        0, 81},
       false,
       true},
      // Reparse points that are not links: their own kind counts.
      {"deduplicated file",
       {L"dedup.bin", FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_DEDUP, 500, 82},
       false,
       false},
      {"cloud folder",
       {L"OneDrive", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0x9000601A, 0, 83},
       true,
       false},
      {"link tag without the reparse attribute",
       {L"odd", FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_SYMLINK, 0, 84},
       true,
       false},
      {"non-ASCII name",
       {L"\u00c4rger \u20ac \U0001F600.txt", FILE_ATTRIBUTE_ARCHIVE, 0, 9, 85},
       false,
       false},
  };
  for (const DirInfoLayout layout :
       {DirInfoLayout::IdExtd, DirInfoLayout::IdBoth, DirInfoLayout::Full}) {
    // The standard listing's records carry no file id: no identity, which
    // the listing reads apart.
    const bool ids = layout != DirInfoLayout::Full;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name_of(layout)) + ": " + std::string(c.name));
      const auto entries =
          parse(build({{L"."}, {L".."}, c.record}, layout), no_compressed_size(), layout);
      // Fatal on a mismatch, as the next line indexes the first element.
      ASSERT_EQ(entries.size(), 1u);
      const FolderEntry& e = entries[0];
      EXPECT_EQ(e.is_dir, c.is_dir);
      EXPECT_EQ(e.is_symlink, c.is_symlink);
      EXPECT_FALSE(e.skip);
      // The index alone does not mean an identity: "folder" with id 78 reports file_index 78 and
      // still has has_identity false. A junction counts as a link and not a folder, so it has one.
      EXPECT_EQ(e.has_identity, ids && !c.is_dir);
      EXPECT_EQ(e.volume_serial, kSerial);
      EXPECT_EQ(e.file_index, ids ? c.record.file_id : 0u);
      // Folders count one link; for files the listing does not report it.
      EXPECT_EQ(e.link_count, ids && !c.is_dir ? 0u : 1u);
      EXPECT_EQ(e.size, static_cast<std::uint64_t>(c.record.end_of_file));
    }
  }
  // With 16-bit wchar_t, U+1F600 is two units in the record. They must be joined into one
  // four-byte UTF-8 sequence, not converted one by one.
  EXPECT_EQ(parse(build({{L"\u00c4rger \u20ac \U0001F600.txt"}}), no_compressed_size())[0].name,
            "\xc3\x84rger \xe2\x82\xac \xf0\x9f\x98\x80.txt");
  // An unpaired surrogate cannot be UTF-8: it keeps its three-byte form, so
  // the name leads back to this entry (text.h).
  EXPECT_EQ(
      parse(build({{std::wstring(L"a") + wchar_t(0xD800) + L"b"}}), no_compressed_size())[0].name,
      "a\xed\xa0\x80"
      "b");
}

// Ids are checked in three steps: 64-bit values in both layouts that hold one, then 128-bit values
// through the IdExtd layout, then index_of_file_id called directly.
TEST(DirInfoRecords, FileIdsGiveTheIdentity) {
  struct Case {
    std::string_view name;
    Record record;
    bool has_identity;
    std::uint64_t file_index;  // when it is the id's low half
  };
  const Case cases[] = {
      {"an NTFS id",
       {L"f", FILE_ATTRIBUTE_ARCHIVE, 0, 1, 0x0005'0000'0000'1234},
       true,
       0x0005'0000'0000'1234},
      {"id 0 names no file", {L"f", FILE_ATTRIBUTE_ARCHIVE, 0, 1, 0}, false, 0},
      {"an invalid id names no file", {L"f", FILE_ATTRIBUTE_ARCHIVE, 0, 1, ~0ULL}, false, 0},
  };
  for (const DirInfoLayout layout : kLayouts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name_of(layout)) + ": " + std::string(c.name));
      const auto entries = parse(build({c.record}, layout), no_compressed_size(), layout);
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].has_identity, c.has_identity);
      // An id that names no file leaves the index at 0: ~0ULL in the record comes out as 0, not as
      // all ones. In the IdExtd layout this holds although the high half is 0.
      EXPECT_EQ(entries[0].file_index, c.file_index);
      // A file without an identity is one link: never de-duplicated.
      EXPECT_EQ(entries[0].link_count, c.has_identity ? 0u : 1u);
    }
  }
  // ReFS: two files of one folder share the high half, files of two folders
  // may share the low half; every 128 bits give their own index, the same
  // one each time.
  const std::vector<Record> refs = {{L"a", FILE_ATTRIBUTE_ARCHIVE, 0, 1, 7, 0x100},
                                    {L"b", FILE_ATTRIBUTE_ARCHIVE, 0, 1, 8, 0x100},
                                    {L"c", FILE_ATTRIBUTE_ARCHIVE, 0, 1, 7, 0x200},
                                    {L"a-again", FILE_ATTRIBUTE_ARCHIVE, 0, 1, 7, 0x100},
                                    {L"d", FILE_ATTRIBUTE_ARCHIVE, 0, 1, 0, 0x100}};
  // Parsed in the default IdExtd layout, since no other has a place for the high half.
  const auto entries = parse(build(refs), no_compressed_size());
  ASSERT_EQ(entries.size(), 5u);
  for (const FolderEntry& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_TRUE(e.has_identity);
    EXPECT_NE(e.file_index, 0u);
    // The index must not be the low half alone: "a" and "c" both have 7 there, with 0x100 and
    // 0x200 above it, and need different indexes.
    EXPECT_NE(e.file_index, 7u);
  }
  EXPECT_NE(entries[0].file_index, entries[1].file_index);
  EXPECT_NE(entries[0].file_index, entries[2].file_index);
  EXPECT_NE(entries[1].file_index, entries[2].file_index);
  EXPECT_EQ(entries[0].file_index, entries[3].file_index);
  // "d" has a low half of 0 but a high half of 0x100, so it still names a file. An id counts as 0
  // when both halves are 0.
  EXPECT_NE(entries[4].file_index, entries[0].file_index);
  // The 64-bit class has no high half: the id as it is.
  EXPECT_EQ(index_of_file_id(7, 0), 7u);
  EXPECT_EQ(index_of_file_id(0, 0), std::nullopt);
  EXPECT_EQ(index_of_file_id(~0ULL, ~0ULL), std::nullopt);
}

// Checks both the resulting size and whether the compressed size was asked for. Asking without
// need would go unnoticed if only the sizes were compared.
TEST(DirInfoRecords, SizesFollowTheCompressedSizeRule) {
  struct Case {
    std::string_view name;
    DWORD attributes;
    LONGLONG end_of_file;
    // What the callback answers. An answer of 0 is a real size and differs from no answer:
    // "offline" goes from 7000 to 0, while "compressed size unknown" falls back to its end of
    // file, 6000.
    std::optional<std::uint64_t> compressed;
    std::uint64_t expected;
  };
  // A 64-bit constant, so 8 * kGiB does not overflow. The case beyond 4 GiB expects a value whose
  // low 32 bits are 12, which shows a size cut to 32 bits.
  constexpr LONGLONG kGiB = 1LL << 30;
  const Case cases[] = {
      {"plain", FILE_ATTRIBUTE_ARCHIVE, 5000, std::nullopt, 5000},
      {"sparse", FILE_ATTRIBUTE_SPARSE_FILE, kGiB, 4096, 4096},
      {"compressed", FILE_ATTRIBUTE_COMPRESSED, 100000, 30000, 30000},
      {"offline", FILE_ATTRIBUTE_OFFLINE, 7000, 0, 0},
      {"recall on open", 0x40000, 8000, 0, 0},
      {"recall on data access", 0x400000, kGiB, 0, 0},
      {"compressed size unknown", FILE_ATTRIBUTE_COMPRESSED, 6000, std::nullopt, 6000},
      {"negative length", FILE_ATTRIBUTE_ARCHIVE, -5, std::nullopt, 0},
      {"beyond 4 GiB", FILE_ATTRIBUTE_SPARSE_FILE, 8 * kGiB, (5ULL << 32) + 12, (5ULL << 32) + 12},
  };
  for (const DirInfoLayout layout : kLayouts) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name_of(layout)) + ": " + std::string(c.name));
      std::vector<std::wstring> asked;
      const auto entries = parse(
          build({{L"f.bin", c.attributes, 0, c.end_of_file, 1}}, layout),
          [&](std::wstring_view name) {
            // The name is copied, so the comparison after the parse does not depend on how long
            // the view stays valid.
            asked.emplace_back(name);
            return c.compressed;
          },
          layout);
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0].size, c.expected);
      // The expected calls come from the listing's own attribute mask. The mask itself is tested
      // by the table: without the sparse bit in it, "sparse" would report 1 GiB and not 4096.
      const bool rule_applies = (c.attributes & kCompressedSizeAttributes) != 0;
      // Comparing whole vectors also fixes the count: one question with the exact name where the
      // rule applies, none elsewhere.
      EXPECT_EQ(asked,
                rule_applies ? std::vector<std::wstring>{L"f.bin"} : std::vector<std::wstring>{});
    }
  }
}

TEST(DirInfoRecords, DotEntriesAloneGiveNothing) {
  EXPECT_TRUE(parse(build({{L".", FILE_ATTRIBUTE_DIRECTORY}, {L"..", FILE_ATTRIBUTE_DIRECTORY}}),
                    no_compressed_size())
                  .empty());
  // Names that only start with dots are entries.
  const auto entries = parse(build({{L"..."}, {L".hidden"}, {L"..x"}}), no_compressed_size());
  // The dot entries are matched by their whole names, and entries keep the order of the records.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "...");
  EXPECT_EQ(entries[1].name, ".hidden");
  EXPECT_EQ(entries[2].name, "..x");
}

TEST(DirInfoRecords, ARecordReachingPastTheBufferEndsIt) {
  // "first" takes 98 bytes, rounded to 104, and "second" needs 100 more, so the records end at 204
  // of the 256 bytes.
  auto buffer = build({{L"first"}, {L"second"}}, DirInfoLayout::IdExtd, 256);
  // The second record claims a name longer than what is left.
  const ULONG next = [&] {
    ULONG n = 0;
    std::memcpy(&n, buffer.data(), sizeof n);
    return n;
  }();
  // In bytes, and far above the 256 of the whole buffer. The record before it is intact and must
  // still be delivered.
  const ULONG huge = 10'000;
  std::memcpy(buffer.data() + next + offsetof(FILE_ID_EXTD_DIR_INFO, FileNameLength), &huge,
              sizeof huge);
  const auto entries = parse(buffer, no_compressed_size());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "first");
  // A next offset beyond the buffer stops too.
  const ULONG beyond = 1'000'000;
  // Now the first record's own link leads outside the buffer. Its name and fields still fit, so it
  // counts, and the damaged second record is not reached.
  std::memcpy(buffer.data(), &beyond, sizeof beyond);
  EXPECT_EQ(parse(buffer, no_compressed_size()).size(), 1u);
}

// A reader that hands out the prepared buffers, then the error `then`.
ReadDirInfo reader_of(std::vector<std::vector<std::byte>> buffers, unsigned long then, int* reads) {
  return [buffers = std::move(buffers), then, reads, next = std::size_t{0}, calls = 0](
             std::span<std::byte> out, bool first) mutable -> unsigned long {
    // The first flag must be set on the opening call and on no later one. calls is kept apart from
    // next because it also counts failing calls, where next stands still.
    EXPECT_EQ(first, calls == 0);
    ++calls;
    ++*reads;
    if (next == buffers.size()) return then;
    const auto& b = buffers[next++];
    // Copies no more than the caller's buffer holds, whatever the size of the prepared one.
    std::memcpy(out.data(), b.data(), std::min(out.size(), b.size()));
    // 0 is ERROR_SUCCESS: the buffer was filled.
    return 0;
  };
}

// Collects what read_dir_info hands on.
class Collected final : public EntrySink {
 public:
  void entry(const FolderEntry& facts, std::string_view name) override {
    // The name arrives as its own argument, so it is written over whatever name the copied facts
    // hold. The tests then compare the name that was handed on.
    entries.push_back(facts);
    entries.back().name.assign(name);
  }
  void entry_error(std::string_view, Error) override { ADD_FAILURE() << "an entry error"; }
  void read_failed(Error error) override { failures.push_back(std::move(error)); }

  std::vector<FolderEntry> entries;
  std::vector<Error> failures;
};

struct Read {
  DirInfoOutcome outcome;
  std::vector<FolderEntry> entries;
  std::vector<Error> failures;
};

// Runs a whole listing into a local sink and moves the results out. Because it passes
// no_compressed_size, the records read through it must not have attributes that call for a
// compressed size.
Read read_listing(const ReadDirInfo& reader, DirInfoLayout layout = DirInfoLayout::IdExtd) {
  Collected collected;
  const DirInfoOutcome outcome =
      read_dir_info(reader, layout, kSerial, no_compressed_size(), collected);
  return {outcome, std::move(collected.entries), std::move(collected.failures)};
}

std::vector<std::vector<std::byte>> hundreds(int buffers, DirInfoLayout layout) {
  std::vector<std::vector<std::byte>> out;
  for (int b = 0; b < buffers; ++b) {
    std::vector<Record> records;
    // The dot records stand in the first buffer alone, as at the start of a folder's listing, so
    // the entry counts stay at 100 per buffer.
    if (b == 0) records = {{L".", FILE_ATTRIBUTE_DIRECTORY}, {L"..", FILE_ATTRIBUTE_DIRECTORY}};
    for (int i = 0; i < 100; ++i) {
      // Numbers run on across buffers: b = 1 and i = 5 give "entry-105" with size 105 and id 106.
      // The id is one higher because id 0 names no file.
      const int n = b * 100 + i;
      records.push_back(
          {L"entry-" + std::to_wstring(n), FILE_ATTRIBUTE_ARCHIVE, 0, n, std::uint64_t(n + 1)});
    }
    out.push_back(build(records, layout));
  }
  return out;
}

// Once entries have been handed on, the outcome stays Listed and the error goes to the sink
// through read_failed.
TEST(DirInfoListing, AFailureAfterEntriesHandsThemOnAndTellsTheFailure) {
  for (const DirInfoLayout layout : kLayouts) {
    SCOPED_TRACE(name_of(layout));
    log::CaptureSink sink;
    int reads = 0;
    const Read read =
        read_listing(reader_of(hundreds(10, layout), ERROR_IO_DEVICE, &reads), layout);
    EXPECT_EQ(read.outcome, DirInfoOutcome::Listed);
    ASSERT_EQ(read.entries.size(), 1000u);
    EXPECT_EQ(read.entries.front().name, "entry-0");
    EXPECT_EQ(read.entries.back().name, "entry-999");
    EXPECT_EQ(read.entries.back().size, 999u);
    EXPECT_EQ(read.entries.back().file_index, 1000u);
    // Ten buffers and the one call that fails: the read is not tried again after the error.
    EXPECT_EQ(reads, 11);
    // The folder was read in part: its reader is told why, once.
    ASSERT_EQ(read.failures.size(), 1u);
    EXPECT_NE(read.failures[0].chain().find("(os error 1117)"), std::string::npos)
        << read.failures[0].chain();
    // The failure reaches the caller through the sink and is not logged as well.
    EXPECT_TRUE(sink.events().empty());
    // Even an error that refuses a class, once entries came.
    const Read late =
        read_listing(reader_of(hundreds(1, layout), ERROR_INVALID_PARAMETER, &reads), layout);
    EXPECT_EQ(late.outcome, DirInfoOutcome::Listed);
    EXPECT_EQ(late.entries.size(), 100u);
    EXPECT_EQ(late.failures.size(), 1u);
  }
}

// ERROR_NO_MORE_FILES is how the system ends a listing, so it gives Listed with or without
// entries, and read_failed is not called.
TEST(DirInfoListing, TheEndOfTheFolderIsNoFailure) {
  log::CaptureSink sink;
  int reads = 0;
  const Read read =
      read_listing(reader_of(hundreds(2, DirInfoLayout::IdExtd), ERROR_NO_MORE_FILES, &reads));
  EXPECT_EQ(read.outcome, DirInfoOutcome::Listed);
  EXPECT_EQ(read.entries.size(), 200u);
  EXPECT_TRUE(read.failures.empty());
  // An empty folder: "." and ".." only.
  const Read empty = read_listing(
      reader_of({build({{L".", FILE_ATTRIBUTE_DIRECTORY}, {L"..", FILE_ATTRIBUTE_DIRECTORY}})},
                ERROR_NO_MORE_FILES, &reads));
  EXPECT_EQ(empty.outcome, DirInfoOutcome::Listed);
  EXPECT_TRUE(empty.entries.empty());
  // An empty volume root has not even those.
  const Read root = read_listing(reader_of({}, ERROR_NO_MORE_FILES, &reads));
  EXPECT_EQ(root.outcome, DirInfoOutcome::Listed);
  EXPECT_TRUE(sink.events().empty());
}

// With no entry handed on, the outcome alone carries the error and the sink hears nothing. The
// same ERROR_INVALID_PARAMETER that gives Listed after a hundred entries gives Unsupported here.
TEST(DirInfoListing, AFailureBeforeAnyEntryTellsAClassRefusedFromAnotherError) {
  struct Case {
    std::string_view name;
    unsigned long error;
    DirInfoOutcome outcome;
  };
  const Case cases[] = {
      {"invalid parameter (Wine, FAT, ReFS)", ERROR_INVALID_PARAMETER, DirInfoOutcome::Unsupported},
      {"invalid function", ERROR_INVALID_FUNCTION, DirInfoOutcome::Unsupported},
      {"not supported (a share)", ERROR_NOT_SUPPORTED, DirInfoOutcome::Unsupported},
      {"access denied", ERROR_ACCESS_DENIED, DirInfoOutcome::Failed},
      {"device error", ERROR_IO_DEVICE, DirInfoOutcome::Failed},
  };
  log::CaptureSink sink;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int reads = 0;
    // The opening call itself fails.
    EXPECT_EQ(read_listing(reader_of({}, c.error, &reads)).outcome, c.outcome);
    // Only "." and ".." read, then the failure: still no entry.
    const Read dots = read_listing(
        reader_of({build({{L".", FILE_ATTRIBUTE_DIRECTORY}, {L"..", FILE_ATTRIBUTE_DIRECTORY}})},
                  c.error, &reads));
    // The dot records do not count as entries, so a successful first read that held nothing else
    // leads to the same outcome as an immediate failure.
    EXPECT_EQ(dots.outcome, c.outcome);
    EXPECT_TRUE(dots.entries.empty());
    EXPECT_TRUE(dots.failures.empty());
  }
  EXPECT_TRUE(sink.events().empty());
}

}  // namespace
}  // namespace tessarine::fs::windows
