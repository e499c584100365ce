#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/platform.h"

// The two files that the application and its elevated child exchange:
// paths.json (a JSON array of the folders to measure, each a path and the
// identity the scan recorded) and results.json (one Measured record per
// distinct folder requested, in order). Both are compact UTF-8 JSON without
// a byte-order mark.
//
// The readers are strict: the whole text must be one array, followed by
// nothing but space, tab, line feed and carriage return (a NUL byte is no
// end of the text). "-0" is a floating-point number, never a u64; a number
// beyond a double's range fails with "number out of range". Every string is
// a path or a name, written in its text form (base/path_text.h) and read
// back as its native bytes; a string holding NUL (written \u0000) or that is
// no text form fails the read. A failure's message is what went wrong
// followed by " at line L column C", the place where reading stopped (C
// counts bytes of that line up to and including the last one read). Nesting
// is not limited: trees of any depth are read without recursion; callers
// bound the size of the text instead.
namespace tessarine::access {

// The largest list of paths the elevated child reads (its standard input, or
// paths.json where the system passes none): the unreadable folders of a
// scan, each a path of at most a few kilobytes, need far less.
inline constexpr std::size_t kMaxPathsBytes = std::size_t{4} << 20;  // 4 MiB

// The largest results.json the application reads back. A measured tree takes
// about 130 bytes per node plus its name, and where listings report no link
// counts (Windows) up to about 45 bytes per file besides; this allows
// several million nodes, or some twenty million such files.
inline constexpr std::size_t kMaxResultsBytes = std::size_t{1} << 30;  // 1 GiB

// The largest size in bytes the readers accept: a file's size is a signed
// 64-bit count on every system the program runs on, and no file system holds
// more than that in all. A larger size (a self_size, an entry's bytes, a
// measured or a file's size) fails the read.
inline constexpr std::uint64_t kMaxSizeBytes = (std::uint64_t{1} << 63) - 1;

// [["<path>",device,inode,mount id],...]: each folder with the identity the
// scan recorded for it (fs::AdminRequest).
[[nodiscard]] std::string write_paths(const std::vector<fs::AdminRequest>& paths);
// A JSON array whose elements are all such records of exactly four
// elements. A text longer than kMaxPathsBytes fails unread ("the list of
// paths is larger than … bytes"); a path that is empty or not absolute fails
// with "not an absolute path: <quoted path>" (Errc::InvalidArgument).
[[nodiscard]] Result<std::vector<fs::AdminRequest>> read_paths(std::string_view text);

// [{"path":…,"size":…,"tree":{"name":…,"self_size":…,"unreadable":…,
// "privacy_protected":…,"is_file":…,"file_count":…,"inode":…,"children":[…]}},…]
// with a null size and tree, and a "reason" (one of the fs::kReason* words,
// written only where set), for a path that could not be measured; a node
// also carries, each only where not empty (or 0):
//   "linked":      [[device,inode,size,counted],…] the files with more than
//                  one link it names, and whether it counted each;
//   "unreported":  [[device,inode,size],…] the files of unknown link count it
//                  counted (a large file's node: itself). Only listings that
//                  report no link counts (Windows) have such files, so on
//                  Linux no node carries it; on Windows it costs one record
//                  per file counted;
//   "entry_bytes": a folder's own entry, which its parent counted.
// A reader that knows none of the three skips them (unknown keys) and reads
// the tree as before, only without the graft's de-duplication.
[[nodiscard]] std::string write_results(const std::vector<fs::Measured>& results);
// The text of one record as write_results writes it: write_results(r) is
// "[", the records of r so written joined by ",", and "]".
[[nodiscard]] std::string write_result(const fs::Measured& measured);
// Reads results.json. A Measured is an object (unknown keys skipped, each at
// most once; `path` required, a missing `size` or `tree` is null, a missing
// `reason` empty) or an array of its values in key order (at least path and
// size). It is one of the two forms a child writes: a tree with its size and
// no reason, or a reason with neither; any other fails with "invalid value:
// expected a tree with its size, or a reason with neither". A reason other
// than the fs::kReason* words is refused; a key, known or not, repeated in
// one object (an object inside a skipped value too) fails with "duplicate
// field " and the key as tessarine::quoted() writes it (in double quotes,
// escaped, a long one by its start and its end). An AdminTree is an object
// with all eight keys (unknown ones skipped; "linked", "entry_bytes" and
// "unreported" optional) or an array of the eight values (then those three,
// in that order). One Measured more than `paths_asked` fails the read
// ("more results than paths asked (N)"), so the records a reading holds are
// bounded by the request rather than by the text (a record takes some 200
// bytes, its text as little as 7: ["",0]).
[[nodiscard]] Result<std::vector<fs::Measured>> read_results(std::string_view text,
                                                             std::size_t paths_asked = SIZE_MAX);

}  // namespace tessarine::access
