// Times the strict JSON readers (framework::read_json, and the readers of
// the administrator files, results.json also with the graft of its tree into
// a scan's, shapes graft_*) on texts of several shapes at 1, 2, 4 and 8 MiB,
// weighs the memory they take, and prints one JSON line per shape:
// {"shape":…,"ms_per_mib":[…],"ratio":…,"within_2x":…,"peak_per_byte":[…],
//  "within_memory":…}
// ms_per_mib gives, for each size, the best of the runs' times divided by the
// text's size in MiB (the sizes take turns within each run); ratio is the largest of
// them over the smallest (--sizes-kib takes other sizes, such as
// 64,512,1024,8192 from where a reading's working set still fits the caches,
// and --shapes a comma-separated choice of shapes). Reading is meant to be
// linear in the size of the text whatever its shape, so the ratio stays
// under 2. peak_per_byte is the
// most heap the reading held at once (the value it returns included, counted
// as the allocator hands out blocks) over the size of the text; it stays
// under kMemoryMultiple. A shape that ends in a syntax error also gives
// error_bytes, its longest message, which must not grow with the text.
//
// usage: read_json_bench [--runs N] [--sizes-kib K,K,...] [--shapes NAME,...]
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "access/admin_files.h"
#include "access/folder_access.h"
#include "disk/scan.h"
#include "counted_heap.h"
#include "framework/json.h"
#include "number_list.h"

namespace {

using tessarine::framework::kMaxJsonDepth;
using tessarine::framework::read_json;

constexpr std::size_t kMiB = std::size_t{1} << 20;
// The most heap a reading may hold, as a multiple of its text: the value
// itself takes at most kJsonBytesPerTextByte (read_json refuses more), its
// largest array or object as much again while it closes, and an object of
// many members a set of their names while it is read.
constexpr double kMemoryMultiple = 20.0;

// Appends `piece(k)` for k = 0, 1, … while the text stays under `size`
// bytes less `reserve`.
void fill(std::string& text, std::size_t size, std::size_t reserve,
          const std::function<std::string(std::size_t)>& piece) {
  for (std::size_t k = 0;; ++k) {
    std::string next = piece(k);
    if (text.size() + next.size() + reserve > size) return;
    text += next;
  }
}

std::string many_keys(std::size_t size) {
  std::string text = "{";
  fill(text, size, 1, [](std::size_t k) {
    return (k == 0 ? "\"key" : ",\"key") + std::to_string(k) + "\":" + std::to_string(k);
  });
  return text + "}";
}

std::string numbers(std::size_t size) {
  std::string text = "[";
  fill(text, size, 1, [](std::size_t k) {
    const char* forms[] = {"1.5e300", "-42", "18446744073709551615", "0.000123", "-0"};
    return std::string(k == 0 ? "" : ",") + forms[k % 5];
  });
  return text + "]";
}

std::string escapes(std::size_t size) {
  std::string text = "[";
  fill(text, size, 1, [](std::size_t k) {
    return std::string(k == 0 ? "" : ",") + R"("a\"b\\c\n\t\u00e9\ud83d\ude00\/x")";
  });
  return text + "]";
}

// Arrays nested as deep as the reader allows, one after the other.
std::string deep_arrays(std::size_t size) {
  const std::size_t depth = kMaxJsonDepth - 1;
  const std::string block = std::string(depth, '[') + "0" + std::string(depth, ']');
  std::string text = "[";
  fill(text, size, 1, [&](std::size_t k) { return (k == 0 ? "" : ",") + block; });
  return text + "]";
}

// `element` side by side in an array: of empty arrays or empty strings, the
// most containers or strings a text of this size can hold; of one-digit
// numbers, the most values.
std::string array_of(std::string_view element, std::size_t size) {
  std::string text = "[";
  fill(text, size, 1, [&](std::size_t k) { return (k == 0 ? "" : ",") + std::string(element); });
  return text + "]";
}

// One value nested in objects as deep as the reader allows, every level of
// which gains members after the nested value: the members of all levels
// fill the size.
std::string nested_objects(std::size_t size) {
  const std::size_t depth = kMaxJsonDepth - 1;
  std::string text;
  for (std::size_t k = 0; k < depth; ++k) text += "{\"a\":";
  text += "0";
  const std::size_t per_level = (size - text.size()) / depth;
  std::string level;
  for (std::size_t k = 0; level.size() + 16 < per_level; ++k) {
    level += ",\"m" + std::to_string(k) + "\":" + std::to_string(k);
  }
  level += "}";
  for (std::size_t k = 0; k < depth; ++k) text += level;
  return text;
}

std::string long_string(std::size_t size) {
  std::string text = "\"";
  text.append(size - 2, 'a');
  return text + "\"";
}

// White space up to the end, then a wrong character.
std::string late_syntax_error(std::size_t size) {
  std::string text = "[";
  text.append(size - 2, '\n');
  return text + "x";
}

// results.json holding one measured tree, each node the only child of the
// one before: the deepest tree a text of this size can hold.
std::string results_deep_tree(std::size_t size) {
  constexpr std::string_view kOpen =
      R"({"name":"n","self_size":1,"unreadable":false,"privacy_protected":false,)"
      R"("is_file":false,"file_count":0,"inode":1,"children":[)";
  constexpr std::string_view kClose = "]}";
  std::string text = R"([{"path":"/p","size":1,"tree":)";
  const std::size_t levels = (size - text.size() - 2) / (kOpen.size() + kClose.size());
  for (std::size_t k = 0; k < levels; ++k) text += kOpen;
  for (std::size_t k = 0; k < levels; ++k) text += kClose;
  return text + "}]";
}

// results.json holding one measured tree of one folder with many files.
std::string results_wide_tree(std::size_t size) {
  std::string text =
      R"([{"path":"/p","size":1,"tree":{"name":"/p","self_size":1,"unreadable":false,)"
      R"("privacy_protected":false,"is_file":false,"file_count":0,"inode":1,"children":[)";
  fill(text, size, 4, [](std::size_t k) {
    return std::string(k == 0 ? "" : ",") + R"({"name":"f)" + std::to_string(k) +
           R"(","self_size":104857600,"unreadable":false,"privacy_protected":false,)"
           R"("is_file":true,"file_count":1,"inode":)" + std::to_string(k + 2) +
           R"(,"children":[]})";
  });
  return text + "]}}]";
}

// An object of as many names as the size holds, all alike but for their
// last few bytes (a long common start), or for their first few (a long
// common end), which every comparison of two names must read through.
std::string names_alike(std::size_t size, bool common_start) {
  const std::string common(200, 'c');
  std::string text = "{";
  fill(text, size, 1, [&](std::size_t k) {
    const std::string distinct = std::to_string(k);
    return (k == 0 ? "\"" : ",\"") + (common_start ? common + distinct : distinct + common) +
           "\":0";
  });
  return text + "}";
}

// An object of as many distinct short names as the size holds.
std::string many_short_names(std::size_t size) {
  std::string text = "{";
  fill(text, size, 1, [](std::size_t k) {
    std::string piece = k == 0 ? "\"" : ",\"";
    constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
    do {
      piece += kDigits[k % kDigits.size()];
      k /= kDigits.size();
    } while (k != 0);
    return piece + "\":0";
  });
  return text + "}";
}

// results.json of records with an empty path and a reason: the shortest
// records it can hold.
std::string results_empty_records(std::size_t size) {
  return array_of(R"(["",null,null,"link"])", size);
}

// results.json of one record whose unknown member (skipped, each name in it
// held to be once) is an object of as many distinct short names as the size
// holds, or objects nested as deep as the JSON reader allows with names
// after each nested one.
std::string results_skipped(std::size_t size, std::string (*member)(std::size_t)) {
  const std::string before = R"([{"path":"/p","reason":"link","x":)";
  return before + member(size - before.size() - 2) + "}]";
}

// access-bookmarks.json with as many saved folders as the size holds, or
// one folder whose bookmark holds as many bytes, or one folder saved over
// and over (the last counts).
std::string bookmarks_of(std::size_t size, const std::function<std::string(std::size_t)>& piece) {
  std::string text = R"({"read_write":true,"last":null,"bookmarks":{)";
  fill(text, size, 2, [&](std::size_t k) { return (k == 0 ? "" : ",") + piece(k); });
  return text + "}}";
}
std::string bookmarks_many_folders(std::size_t size) {
  return bookmarks_of(size, [](std::size_t k) { return "\"/f" + std::to_string(k) + "\":[1,2]"; });
}
std::string bookmarks_long_bookmark(std::size_t size) {
  std::string text = R"({"read_write":true,"last":"/a","bookmarks":{"/a":[0)";
  fill(text, size, 3, [](std::size_t k) { return "," + std::to_string(k % 256); });
  return text + "]}}";
}
std::string bookmarks_one_folder_again(std::size_t size) {
  return bookmarks_of(size, [](std::size_t) { return std::string(R"("/a":[7])"); });
}

// results.json holding one measured folder that reports files of unknown
// link count, each in a range of inodes of its own.
std::string results_unreported_ranges(std::size_t size) {
  std::string text = R"([["/p",1,["/p",1,false,false,false,0,1,[],[],0,[)";
  fill(text, size, 5, [](std::size_t k) {
    return std::string(k == 0 ? "" : ",") + "[1," + std::to_string((k + 1) << 16) + ",0]";
  });
  return text + "]]]]";
}

// What a shape's text is read with: true when it reads.
using Reader = bool (*)(std::string_view, std::string& error);

bool with_read_json(std::string_view text, std::string& error) {
  auto read = read_json(text);
  if (!read) error = read.error().message();
  return read.has_value();
}

// As the window reads the answer to one path.
bool with_read_results(std::string_view text, std::string& error) {
  auto read = tessarine::access::read_results(text, 1);
  if (!read) error = read.error().message();
  return read.has_value();
}

// paths.json as the administrator child reads it.
bool with_read_paths(std::string_view text, std::string& error) {
  auto read = tessarine::access::read_paths(text);
  if (!read) error = read.error().message();
  return read.has_value();
}

// access-bookmarks.json as the window reads it.
bool with_read_bookmarks(std::string_view text, std::string& error) {
  if (tessarine::access::read_saved_access(text)) return true;
  error = "not the record";
  return false;
}

// results.json read as the window reads the answer to one path, and its
// tree grafted into a scan's, with the link ledger of a system whose
// listings tell no link counts (so the files of unknown link count are
// recorded: the most a graft keeps).
bool with_graft(std::string_view text, std::string& error) {
  auto read = tessarine::access::read_results(text, 1);
  if (!read) {
    error = read.error().message();
    return false;
  }
  if (read->empty() || !read->front().tree) {
    error = "no tree";
    return false;
  }
  std::optional<tessarine::fs::AdminTree> tree = std::move(read->front().tree);
  tree->name = "/p";
  const auto scan = tessarine::disk::new_scan("/p", nullptr, nullptr);
  return tessarine::disk::graft_measured(*scan, "/p", tree);
}

struct Shape {
  std::string_view name;
  std::string (*make)(std::size_t);
  Reader read;
  bool valid;  // false: the reader refuses it, having read up to the refusal
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::vector<std::size_t> sizes_kib = {1024, 2048, 4096, 8192};
  std::string chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--sizes-kib" && i + 1 < argc) {
      sizes_kib = bench::number_list(argv[++i]);
    } else if (arg == "--shapes" && i + 1 < argc) {
      chosen = "," + std::string(argv[++i]) + ",";
    } else {
      sizes_kib.clear();
      break;
    }
  }
  if (sizes_kib.empty()) {
    std::fprintf(stderr,
                 "usage: read_json_bench [--runs N] [--sizes-kib K,K,...] [--shapes NAME,...]\n");
    return 2;
  }
  // Memory freed after a run stays with the process for the next, so that
  // the runs time the reader rather than the kernel handing out pages anew
  // (which a busy machine makes slow and uneven), as in a long-lived program.
  // Large blocks too come from the heap (glibc maps anything from 32 MiB up
  // afresh otherwise, whatever the threshold asked).
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const Shape shapes[] = {
      {"many_keys", many_keys, with_read_json, true},
      {"names_alike_start", [](std::size_t n) { return names_alike(n, true); }, with_read_json,
       true},
      {"names_alike_end", [](std::size_t n) { return names_alike(n, false); }, with_read_json,
       true},
      {"numbers", numbers, with_read_json, true},
      {"escapes", escapes, with_read_json, true},
      // Refused: their values would take more than json_memory_limit.
      {"deep_arrays", deep_arrays, with_read_json, false},
      {"empty_arrays", [](std::size_t n) { return array_of("[]", n); }, with_read_json, false},
      {"empty_strings", [](std::size_t n) { return array_of(R"("")", n); }, with_read_json, false},
      {"small_numbers", [](std::size_t n) { return array_of("0", n); }, with_read_json, true},
      {"short_strings", [](std::size_t n) { return array_of(R"("abc")", n); }, with_read_json,
       true},
      {"nested_objects_members_after", nested_objects, with_read_json, true},
      {"long_string", long_string, with_read_json, true},
      {"late_syntax_error", late_syntax_error, with_read_json, false},
      {"results_deep_tree", results_deep_tree, with_read_results, true},
      {"results_wide_tree", results_wide_tree, with_read_results, true},
      // The administrator files' reader, as late_syntax_error (paths.json is
      // refused unread beyond 4 MiB, so results.json stands for both).
      {"results_late_syntax_error", late_syntax_error, with_read_results, false},
      // Read at these sizes; below 512 KiB its names are shorter still, and
      // with the index of them the value would take more than
      // json_memory_limit.
      {"many_short_names", many_short_names, with_read_json, true},
      // Refused at the second record: one path was asked.
      {"results_empty_records", results_empty_records, with_read_results, false},
      // paths.json's shortest records, read up to kMaxPathsBytes: its largest
      // text stands for the larger sizes.
      {"paths_short_records",
       [](std::size_t n) {
         return array_of(R"(["/",0,0,0])", std::min(n, tessarine::access::kMaxPathsBytes));
       },
       with_read_paths, true},
      {"results_skipped_names", [](std::size_t n) { return results_skipped(n, many_short_names); },
       with_read_results, true},
      {"results_skipped_nested_objects",
       [](std::size_t n) { return results_skipped(n, nested_objects); }, with_read_results, true},
      {"bookmarks_many_folders", bookmarks_many_folders, with_read_bookmarks, true},
      {"bookmarks_long_bookmark", bookmarks_long_bookmark, with_read_bookmarks, true},
      {"bookmarks_one_folder_again", bookmarks_one_folder_again, with_read_bookmarks, true},
      {"graft_unreported_ranges", results_unreported_ranges, with_graft, true},
      {"graft_deep_tree", results_deep_tree, with_graft, true},
      {"graft_wide_tree", results_wide_tree, with_graft, true},
  };
  int status = 0;
  for (const Shape& shape : shapes) {
    if (!chosen.empty() && chosen.find("," + std::string(shape.name) + ",") == std::string::npos) {
      continue;
    }
    std::vector<std::string> texts;
    for (const std::size_t kib : sizes_kib) texts.push_back(shape.make(kib << 10));
    // The sizes take turns, so that a busy spell of the machine does not
    // fall on one size alone; each keeps its best time.
    std::vector<double> best(texts.size(), 0);
    std::vector<double> peak(texts.size(), 0);
    std::size_t longest_error = 0;
    for (int run = 0; run < runs; ++run) {
      for (std::size_t k = 0; k < texts.size(); ++k) {
        std::string error;
        const std::size_t before = counted_heap::live_bytes.load();
        counted_heap::peak_bytes.store(before);
        const auto start = std::chrono::steady_clock::now();
        const bool read = shape.read(texts[k], error);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        peak[k] = static_cast<double>(counted_heap::peak_bytes.load() - before) /
                  static_cast<double>(texts[k].size());
        if (read != shape.valid) {
          std::fprintf(stderr, "%s at %zu KiB: %s\n", std::string(shape.name).c_str(), sizes_kib[k],
                       read ? "read" : error.c_str());
          return 1;
        }
        longest_error = std::max(longest_error, error.size());
        best[k] = run == 0 ? ms : std::min(best[k], ms);
      }
    }
    std::vector<double> per_mib;
    for (std::size_t k = 0; k < texts.size(); ++k) {
      per_mib.push_back(best[k] * static_cast<double>(kMiB) / static_cast<double>(texts[k].size()));
    }
    const auto [low, high] = std::minmax_element(per_mib.begin(), per_mib.end());
    const double ratio = *high / *low;
    const bool within = ratio <= 2.0;
    const bool within_memory = *std::max_element(peak.begin(), peak.end()) <= kMemoryMultiple;
    if (!within || !within_memory) status = 1;
    const auto list = [](const std::vector<double>& values) {
      std::string out;
      char number[32];
      for (const double v : values) {
        std::snprintf(number, sizeof number, "%s%.2f", out.empty() ? "" : ",", v);
        out += number;
      }
      return out;
    };
    std::printf(
        "{\"shape\":\"%s\",\"ms_per_mib\":[%s],\"ratio\":%.2f,"
        "\"within_2x\":%s,\"peak_per_byte\":[%s],\"within_memory\":%s",
        std::string(shape.name).c_str(), list(per_mib).c_str(), ratio, within ? "true" : "false",
        list(peak).c_str(), within_memory ? "true" : "false");
    if (!shape.valid) std::printf(",\"error_bytes\":%zu", longest_error);
    std::printf("}\n");
  }
  return status;
}
