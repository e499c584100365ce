// Times the tables keyed by names from outside on names chosen to share one
// std::hash value (tests/support/colliding_names.h: 16 bytes each, 0x01 to
// 0x7f without '/'), beside as many plain names, and prints one JSON line per
// shape:
// {"shape":…,"names":[…],"colliding_ns_per_name":[…],"plain_ns_per_name":[…],
//  "ratio":…,"within_2x":…,"colliding_over_plain":…}
// Each shape is timed at 2,048 to 32,768 names (--names takes others), the
// counts and the two kinds of names taking turns within each run, each
// keeping its best time (the thread's processor time, so that other work
// on the machine counts for little). ratio is the largest colliding time per
// name over the smallest, which stays under 2 where the work is linear in
// the names; colliding_over_plain compares the two kinds at the most names (the
// colliding names hold control bytes, which JSON text writes as \u00XX: the
// readers of text read more of it per name). The shapes:
//   std_hash_set    for reference, what the graft's check did before it was
//                   keyed: the names in a std::unordered_set of
//                   std::string_view (timed once; its ratio is not held to 2)
//   tree_fault      the graft's check of a measured folder holding the names
//                   as folders (disk::admin_tree_fault)
//   merge_twice     a measured folder of the names merged into a scan's tree,
//                   then again over what the first merge made, whose children
//                   the second looks up by name (disk::merge_admin_tree)
//   skipped_names   results.json of one record whose unknown member is an
//                   object of the names (access::read_results)
//   unknown_keys    results.json of one record with the names as unknown keys
//   json_names      an object of the names (framework::read_json)
//   paths_once      paths.json's requests without identity, told apart by
//                   their paths (access::places_once_per_folder)
//   marked_folders  the walk's marks: mount points named by the names below
//                   one folder (marked before the timing), each looked up as
//                   the walk looks up the folders it meets
//                   (disk::MarkedFolders)
// A first line tells how many values std::hash gives the names (1: they all
// collide). Exits 1 when a shape's ratio is over 2, or the names do not
// collide.
//
// With --graft, instead, the end-to-end graft: a folder of N subfolders
// (65,536 by default; --graft-folders) named by colliding names and one
// named by plain names are made in the temporary folder, scanned as the window scans, and
// measured again as the window does when asked for administrator rights
// (access::remeasure_scan: the program's measuring mode started through
// /usr/bin/env in place of pkexec, its results read, checked and grafted),
// the two taking turns; it prints
// {"graft_folders":N,"colliding_ms":…,"plain_ms":…,"ratio":…,"within_2x":…}
// with each kind's best time, and exits 1 when the ratio is over 2.
//
// usage: colliding_names_bench [--runs N] [--names N,N,...]
//        colliding_names_bench --graft [--graft-folders N] [--runs N] [--program PATH]
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "access/admin_child.h"
#include "access/admin_files.h"
#include "access/admin_launch.h"
#include "access/admin_measure.h"
#include "disk/admin_merge.h"
#include "disk/walk_context.h"
#include "framework/json.h"
#include "number_list.h"
#include "support/colliding_names.h"

#ifndef TESSARINE_PROGRAM
#define TESSARINE_PROGRAM ""
#endif

namespace {

using tessarine::fs::AdminRequest;
using tessarine::fs::AdminTree;
using Names = std::vector<std::string>;

double now_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The processor time this thread has spent, in milliseconds: what other
// processes of a busy machine take does not count.
double thread_ms() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

// A name as a JSON string.
std::string json_string(const std::string& name) { return nlohmann::json(name).dump(); }

AdminTree folder_of(const Names& names) {
  AdminTree root;
  root.name = "/p";
  root.inode = 1;
  for (std::size_t k = 0; k < names.size(); ++k) {
    AdminTree& child = root.children.emplace_back();
    child.name = names[k];
    child.inode = k + 2;
  }
  return root;
}

std::string object_of(const Names& names) {
  std::string text = "{";
  for (std::size_t k = 0; k < names.size(); ++k) {
    text += (k == 0 ? "" : ",") + json_string(names[k]) + ":0";
  }
  return text + "}";
}

// One shape: made once for a list of names, then timed; false when the
// work failed.
struct Shape {
  std::string_view name;
  std::function<std::function<bool()>(const Names&)> prepare;
  // What the tables did before they were keyed: timed once, and not held to
  // the ratio.
  bool reference = false;
};

bool read_results_of(const std::string& text) {
  auto read = tessarine::access::read_results(text, 1);
  if (!read) std::fprintf(stderr, "%s\n", read.error().chain().c_str());
  return read.has_value();
}

const Shape kShapes[] = {
    {"std_hash_set",
     [](const Names& names) {
       return [&names] {
         std::unordered_set<std::string_view> set;
         set.reserve(names.size());
         for (const std::string& name : names) {
           if (!set.insert(name).second) return false;
         }
         return true;
       };
     },
     true},
    {"tree_fault",
     [](const Names& names) {
       return [tree = folder_of(names)] { return !tessarine::disk::admin_tree_fault(tree); };
     }},
    {"merge_twice",
     [](const Names& names) {
       return [tree = folder_of(names)] {
         AdminTree first = tree;
         AdminTree second = tree;
         const auto once = tessarine::disk::merge_admin_tree(std::move(first), nullptr);
         const auto twice = tessarine::disk::merge_admin_tree(std::move(second), once);
         return twice->children.size() == tree.children.size();
       };
     }},
    {"skipped_names",
     [](const Names& names) {
       return [text = R"([{"path":"/p","reason":"link","x":)" + object_of(names) + "}]"] {
         return read_results_of(text);
       };
     }},
    {"unknown_keys",
     [](const Names& names) {
       std::string members = object_of(names);
       members.erase(0, 1);
       return [text = R"([{"path":"/p","reason":"link",)" + members + "]"] {
         return read_results_of(text);
       };
     }},
    {"json_names",
     [](const Names& names) {
       return
           [text = object_of(names)] { return tessarine::framework::read_json(text).has_value(); };
     }},
    {"paths_once",
     [](const Names& names) {
       std::vector<AdminRequest> requests;
       for (const std::string& name : names) requests.push_back(AdminRequest{"/" + name, 0, 0, 0});
       return [requests] {
         return tessarine::access::places_once_per_folder(requests).size() == requests.size();
       };
     }},
    {"marked_folders",
     [](const Names& names) {
       auto marked = std::make_shared<tessarine::disk::MarkedFolders>();
       for (const std::string& name : names) (void)marked->mark("/top/" + name, "/top");
       return [&names, marked] {
         for (const std::string& name : names) {
           if (tessarine::disk::MarkedFolders::below(marked->top(), name) == nullptr) return false;
         }
         return true;
       };
     }},
};

std::string list(const std::vector<double>& values) {
  std::string out;
  for (std::size_t k = 0; k < values.size(); ++k) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%.1f", k == 0 ? "" : ",", values[k]);
    out += buffer;
  }
  return out;
}

int time_shapes(int runs, const std::vector<std::size_t>& counts) {
  const std::size_t most = *std::max_element(counts.begin(), counts.end());
  const Names colliding = tessarine::testing::names_sharing_std_hash(most);
  const Names plain = tessarine::testing::plain_names(most);
  std::set<std::size_t> values;
  for (const std::string& name : colliding) values.insert(std::hash<std::string_view>()(name));
  std::printf("{\"names\":%zu,\"std_hash_values\":%zu}\n", colliding.size(), values.size());
  int status = values.size() == 1 ? 0 : 1;
  for (const Shape& shape : kShapes) {
    // Per count, the colliding names then the plain ones.
    std::vector<Names> lists;
    for (const std::size_t count : counts) {
      lists.emplace_back(colliding.begin(), colliding.begin() + static_cast<std::ptrdiff_t>(count));
      lists.emplace_back(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(count));
    }
    std::vector<std::function<bool()>> work;
    for (const Names& names : lists) work.push_back(shape.prepare(names));
    std::vector<double> best(work.size(), 0);
    for (int run = 0; run < (shape.reference ? 1 : runs); ++run) {
      for (std::size_t k = 0; k < work.size(); ++k) {
        const double start = thread_ms();
        if (!work[k]()) {
          std::fprintf(stderr, "%s failed\n", std::string(shape.name).c_str());
          return 1;
        }
        const double ms = thread_ms() - start;
        best[k] = run == 0 ? ms : std::min(best[k], ms);
      }
    }
    std::vector<double> colliding_ns, plain_ns;
    for (std::size_t c = 0; c < counts.size(); ++c) {
      colliding_ns.push_back(best[2 * c] * 1e6 / static_cast<double>(counts[c]));
      plain_ns.push_back(best[2 * c + 1] * 1e6 / static_cast<double>(counts[c]));
    }
    const auto [low, high] = std::minmax_element(colliding_ns.begin(), colliding_ns.end());
    const double ratio = *high / *low;
    if (ratio > 2.0 && !shape.reference) status = 1;
    std::string names;
    for (std::size_t c = 0; c < counts.size(); ++c) {
      names += (c == 0 ? "" : ",") + std::to_string(counts[c]);
    }
    std::printf(
        "{\"shape\":\"%s\",\"names\":[%s],\"colliding_ns_per_name\":[%s],"
        "\"plain_ns_per_name\":[%s],\"ratio\":%.2f,\"within_2x\":%s,"
        "\"colliding_over_plain\":%.2f%s}\n",
        std::string(shape.name).c_str(), names.c_str(), list(colliding_ns).c_str(),
        list(plain_ns).c_str(), ratio, ratio <= 2.0 ? "true" : "false",
        colliding_ns.back() / plain_ns.back(), shape.reference ? ",\"reference\":true" : "");
    std::fflush(stdout);
  }
  return status;
}

// A folder `root` holding a subfolder for each of `names`.
bool make_folders(const std::string& root, const Names& names) {
  if (::mkdir(root.c_str(), 0755) != 0) return false;
  const int dir = ::open(root.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  if (dir < 0) return false;
  bool made = true;
  for (const std::string& name : names) made = made && ::mkdirat(dir, name.c_str(), 0755) == 0;
  ::close(dir);
  return made;
}

int time_graft(int runs, std::size_t folders, const std::string& program) {
  if (program.empty()) {
    std::fprintf(stderr, "no program to measure with: --program PATH\n");
    return 2;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "cnb-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string top = pattern;
  struct Kind {
    const char* name;
    Names names;
    std::shared_ptr<tessarine::disk::Scan> scan;
    double best = 0;
  };
  Kind kinds[] = {{"colliding", tessarine::testing::names_sharing_std_hash(folders), nullptr},
                  {"plain", tessarine::testing::plain_names(folders), nullptr}};
  tessarine::access::AdminLauncher launcher;
  launcher.command = {"/usr/bin/env"};
  launcher.executable = program;
  const auto platform =
      tessarine::access::with_admin_measurement(tessarine::fs::make_platform(), launcher);
  int status = 0;
  for (Kind& kind : kinds) {
    const std::string root = top + "/" + kind.name;
    if (!make_folders(root, kind.names)) {
      std::fprintf(stderr, "could not make the folders of %s\n", root.c_str());
      status = 1;
      break;
    }
    auto scan = tessarine::access::build_tree_blocking(root, platform);
    if (!scan) {
      std::fprintf(stderr, "%s\n", scan.error().chain().c_str());
      status = 1;
      break;
    }
    kind.scan = std::move(*scan);
  }
  for (int run = 0; status == 0 && run < runs; ++run) {
    for (Kind& kind : kinds) {
      const double start = now_ms();
      auto done = tessarine::access::remeasure_scan(*kind.scan);
      const double ms = now_ms() - start;
      if (!done || kind.scan->tree.load()->children.size() != folders) {
        std::fprintf(stderr, "%s: %s\n", kind.name,
                     done ? "not grafted whole" : done.error().chain().c_str());
        status = 1;
        break;
      }
      kind.best = run == 0 ? ms : std::min(kind.best, ms);
    }
  }
  if (status == 0) {
    const double ratio = kinds[0].best / kinds[1].best;
    std::printf(
        "{\"graft_folders\":%zu,\"colliding_ms\":%.1f,\"plain_ms\":%.1f,\"ratio\":%.2f,"
        "\"within_2x\":%s}\n",
        folders, kinds[0].best, kinds[1].best, ratio, ratio <= 2.0 ? "true" : "false");
    if (ratio > 2.0) status = 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(top, ignored);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::vector<std::size_t> counts = {2048, 4096, 8192, 16384, 32768};
  bool graft = false;
  std::size_t folders = 65536;
  std::string program = TESSARINE_PROGRAM;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--names" && i + 1 < argc) {
      counts = bench::number_list(argv[++i]);
    } else if (arg == "--graft") {
      graft = true;
    } else if (arg == "--graft-folders" && i + 1 < argc) {
      folders = std::max<std::size_t>(1, std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else {
      counts.clear();
      break;
    }
  }
  if (counts.empty()) {
    std::fprintf(stderr,
                 "usage: colliding_names_bench [--runs N] [--names N,N,...]\n"
                 "       colliding_names_bench --graft [--graft-folders N] [--runs N] "
                 "[--program PATH]\n");
    return 2;
  }
  // Memory freed after a run stays with the process for the next, so that
  // the runs time the tables rather than the kernel handing out pages anew.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  return graft ? time_graft(runs, folders, program) : time_shapes(runs, counts);
}
