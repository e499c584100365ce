#include "access/admin_child.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "access/admin_files.h"
#include "fs/walking_platform.h"
#include "base/thread_owner.h"
#include "base/timed_wait.h"
#include "fs/elevation.h"
#include "fs/path.h"

namespace tessarine::access {

namespace {

// The folder and the name of an exchange file's path; none when the path has
// no folder or does not end in a name.
std::optional<std::pair<std::string, std::string>> split_exchange_file(std::string_view file) {
  std::vector<std::string_view> parts = fs::path::components(file);
  if (parts.size() < 2 || !fs::path::is_single_component(parts.back())) return std::nullopt;
  std::string name(parts.back());
  parts.pop_back();
  return std::pair{fs::path::join_components(parts), std::move(name)};
}

// The files of unknown link count that the folder `from` counts, each
// reported by the node whose figures hold its bytes: a small one by the
// folder, a large one by its own node among the folder's children
// (`out.children` in the same order), as a linked large file is.
void add_unreported(const disk::LinkLedger& ledger, const disk::SizeNode& from, fs::AdminTree& out) {
  std::unordered_map<disk::FileKey, std::size_t, disk::FileKeyHash> large;
  bool indexed = false;
  for (const disk::LinkShare::Unreported& file : ledger.unreported(*from.links)) {
    fs::AdminTree* holder = &out;
    if (file.size >= disk::kLargeFileBytes) {
      if (!indexed) {
        for (std::size_t i = 0; i < from.children.size(); ++i) {
          const disk::NodePtr child = from.children[i].load();
          if (child->is_file) large.emplace(disk::FileKey{child->device, child->inode}, i);
        }
        indexed = true;
      }
      const auto it = large.find(file.key);
      // The walk made a node of every large file it counted; without one
      // the file is left unreported rather than taken out of the folder's
      // figures, which never held it.
      if (it == large.end()) continue;
      holder = &out.children[it->second];
    }
    holder->unreported.push_back({file.key.device, file.key.index, file.size});
  }
}

// Whether `opened`, the facts of a folder as opened, is the folder `request`
// names: its device (Windows: volume serial) and inode (file index), and its
// mount where both sides know one. A request without identity (device,
// inode and mount id 0: the window could read none) names only a folder of
// which none can be read here either; a folder that has one (on Linux and
// Windows alike, read on what was opened) it names not.
bool is_requested_folder(const fs::FolderEntry& opened, const fs::AdminRequest& request) {
  if (!opened.has_identity) return request.device == 0 && request.inode == 0 && request.mount_id == 0;
  if (opened.volume_serial != request.device || opened.file_index != request.inode) return false;
  return request.mount_id == 0 || opened.mount_id == 0 || opened.mount_id == request.mount_id;
}

// The elevated platform as one measurement's walk sees it: the walk's root,
// the only folder it opens by path, opened as the inner platform opens it
// (without following a link) and then checked on what was opened to be the
// requested folder; any other fails with kChangedSinceScan (Errc::NotFound).
class RequestedRoot final : public fs::WalkingPlatform {
 public:
  RequestedRoot(std::shared_ptr<fs::Platform> inner, fs::AdminRequest request)
      : fs::WalkingPlatform(std::move(inner)), request_(std::move(request)) {}

  Result<std::shared_ptr<fs::OpenFolder>> open_folder(const fs::OpenFolder* parent,
                                                      std::string_view name,
                                                      const fs::FolderEntry* expected) override {
    auto opened = inner().open_folder(parent, name, expected);
    if (parent != nullptr || !opened) return opened;
    auto facts = inner().folder_facts(**opened);
    if (!facts) return fail(facts.error());
    if (!is_requested_folder(*facts, request_)) {
      return fail(std::string(kChangedSinceScan), Errc::NotFound);
    }
    return opened;
  }

 private:
  const fs::AdminRequest request_;
};

bool says(const Error& error, std::string_view message) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (e->message() == message) return true;
  }
  return false;
}

// Whether a link stands at `path` or at a folder on the way to it.
bool link_on_the_way(const std::string& path, fs::Platform& platform) {
  const std::vector<std::string_view> parts = fs::path::components(path);
  for (std::size_t n = 1; n <= parts.size(); ++n) {
    const std::string prefix = fs::path::join_components(std::span(parts).first(n));
    if (auto facts = platform.link_facts(prefix); facts && facts->is_symlink) return true;
  }
  return false;
}

}  // namespace

std::string reason_for(const Error& error, const std::string& path, fs::Platform& platform) {
  if (says(error, kChangedSinceScan)) return std::string(fs::kReasonChanged);
  if (link_on_the_way(path, platform)) return std::string(fs::kReasonLink);
  switch (error.code()) {
    case Errc::NotFound: return std::string(fs::kReasonMissing);
    case Errc::AccessDenied: return std::string(fs::kReasonRefused);
    default: return std::string(fs::kReasonFailed);
  }
}

std::string admin_usage() {
  return "usage: " + std::string(kMeasureAsAdmin) + " <paths file> <output file> [<app pid>]";
}

Result<std::uint32_t> parse_app_pid(std::string_view text) {
  auto invalid = [](const char* cause) {
    return fail(Error(cause).context("invalid app process id"));
  };
  if (text.empty()) return invalid("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return invalid("invalid digit found in string");
  std::uint64_t value = 0;
  bool too_large = false;
  for (const char c : digits) {
    if (c < '0' || c > '9') return invalid("invalid digit found in string");
    if (!too_large) {
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
      too_large = value > UINT32_MAX;
    }
  }
  if (too_large) return invalid("number too large to fit in target type");
  return static_cast<std::uint32_t>(value);
}

Result<std::shared_ptr<disk::Scan>> build_tree_blocking(
    const std::string& path, const std::shared_ptr<fs::Platform>& platform) {
  struct Completion {
    std::mutex mutex;
    bool finished = false;
    std::condition_variable changed;
  };
  auto completion = std::make_shared<Completion>();
  auto scan = disk::new_scan(
      path,
      [completion] {
        std::lock_guard lock(completion->mutex);
        completion->finished = true;
        completion->changed.notify_all();
      },
      platform);
  ThreadOwner walker;
  if (auto started = disk::spawn_scan_thread(walker, scan); !started) {
    return std::unexpected(started.error());
  }
  {
    std::unique_lock lock(completion->mutex);
    wait_rechecking(completion->changed, lock, [&] { return completion->finished; });
  }
  walker.join();  // no stop request: the walk has ended on its own
  const disk::StatePtr state = scan->state.load();
  if (state->kind == disk::TreeState::Kind::Complete) return scan;
  if (state->kind == disk::TreeState::Kind::Error) return std::unexpected(state->error);
  return fail("the walk of " + tessarine::quoted(path) + " did not complete");
}

fs::AdminTree admin_tree_from_node(const disk::SizeNode& node, const disk::LinkLedger* ledger) {
  auto fill = [ledger](fs::AdminTree& out, const disk::SizeNode& from) {
    // Names are written as valid UTF-8 when the tree is written out.
    out.name = from.name;
    out.self_size = disk::own_bytes(from);
    out.unreadable = from.unreadable;
    out.privacy_protected = from.privacy_protected;
    out.is_file = from.is_file;
    out.file_count = disk::own_files(from);
    out.inode = from.inode;
    out.entry_bytes = from.entry_bytes;
    if (ledger != nullptr && from.links) {
      for (const disk::LinkLedger::Named& named : ledger->named(*from.links)) {
        out.linked.push_back({named.key.device, named.key.index, named.size, named.counted});
      }
    }
  };
  struct Pending {
    disk::NodePtr node;  // keeps the node alive while it is converted
    fs::AdminTree* out;
  };
  fs::AdminTree root;
  fill(root, node);
  std::vector<Pending> pending;
  auto expand = [&](const disk::SizeNode& from, fs::AdminTree& out) {
    // Sized once, before any pointer into it is taken.
    out.children.resize(from.children.size());
    for (std::size_t i = 0; i < from.children.size(); ++i) {
      disk::NodePtr child = from.children[i].load();
      fill(out.children[i], *child);
      pending.push_back({std::move(child), &out.children[i]});
    }
    if (ledger != nullptr && from.links) add_unreported(*ledger, from, out);
  };
  expand(node, root);
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    expand(*next.node, *next.out);
  }
  return root;
}

std::uint64_t admin_tree_total(const fs::AdminTree& tree) {
  std::uint64_t total = 0;
  std::vector<const fs::AdminTree*> pending{&tree};
  while (!pending.empty()) {
    const fs::AdminTree* node = pending.back();
    pending.pop_back();
    total += node->self_size;
    for (const fs::AdminTree& child : node->children) pending.push_back(&child);
  }
  return total;
}

std::vector<fs::AdminRequest> distinct_folders(const std::vector<fs::AdminRequest>& folders,
                                              std::vector<std::size_t>* index_of) {
  // A request without identity is keyed by its path alone.
  struct Key {
    std::uint64_t device, inode, mount_id;
    std::string_view path;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& key) const {
      const std::hash<std::uint64_t> hash;
      return hash(key.device) ^ (hash(key.inode) * 31) ^ (hash(key.mount_id) * 961) ^
             (std::hash<std::string_view>()(key.path) * 29791);
    }
  };
  std::unordered_map<Key, std::size_t, KeyHash> seen;
  std::vector<fs::AdminRequest> distinct;
  if (index_of) index_of->clear();
  for (const fs::AdminRequest& folder : folders) {
    const bool identified = folder.device != 0 || folder.inode != 0 || folder.mount_id != 0;
    const Key key{folder.device, folder.inode, folder.mount_id,
                  identified ? std::string_view() : std::string_view(folder.path)};
    auto [place, added] = seen.try_emplace(key, distinct.size());
    if (added) distinct.push_back(folder);
    if (index_of) index_of->push_back(place->second);
  }
  return distinct;
}

std::vector<fs::Measured> measure_paths(const std::vector<fs::AdminRequest>& folders,
                                        const std::shared_ptr<fs::Platform>& platform) {
  const std::vector<fs::AdminRequest> distinct = distinct_folders(folders);
  std::vector<fs::Measured> results;
  results.reserve(distinct.size());
  for (const fs::AdminRequest& folder : distinct) {
    fs::Measured measured;
    measured.path = folder.path;
    auto checked = std::make_shared<RequestedRoot>(platform, folder);
    if (auto scan = build_tree_blocking(folder.path, checked)) {
      const disk::NodePtr root = (*scan)->tree.load();
      fs::AdminTree tree = admin_tree_from_node(*root, &(*scan)->linked_files);
      // The root's inode, which a tree leaves 0, as found at the folder
      // measured: the window grafts the tree only where it is the one its
      // own walk recorded.
      const std::shared_ptr<const fs::FolderEntry> found = (*scan)->root_facts.load();
      tree.inode = found ? found->file_index : 0;
      measured.size = admin_tree_total(tree);
      measured.tree = std::move(tree);
    } else {
      measured.reason = reason_for(scan.error(), folder.path, *platform);
    }
    results.push_back(std::move(measured));
  }
  return results;
}

Result<std::optional<std::uint32_t>> watch_app(const std::vector<std::string>& args,
                                               const ChildOptions& options) {
  if (args.size() != 2 && args.size() != 3) return fail(admin_usage(), Errc::InvalidArgument);
  if (args.size() == 2) return std::optional<std::uint32_t>();
  auto pid = parse_app_pid(args[2]);
  if (!pid) return std::unexpected(pid.error());
  if (auto watched = fs::watch_parent_process(*pid, options.watch_interval); !watched) {
    return std::unexpected(watched.error());
  }
  return std::optional<std::uint32_t>(*pid);
}

Result<void> run_admin_child(const std::vector<std::string>& args, const ChildOptions& options) {
  if (args.size() != 2 && args.size() != 3) return fail(admin_usage(), Errc::InvalidArgument);
  std::optional<std::uint32_t> app_pid;
  if (options.app_watched) {
    if (args.size() == 3) {
      auto pid = parse_app_pid(args[2]);
      if (!pid) return std::unexpected(pid.error());
      app_pid = *pid;
    }
  } else {
    auto watched = watch_app(args, options);
    if (!watched) return std::unexpected(watched.error());
    app_pid = *watched;
  }
  auto reading_failed = [](Error error) { return fail(std::move(error).context("error reading paths")); };
  // The results file lies in the exchange folder, which is opened once and
  // checked; so does the paths file where the paths come in one.
  const bool paths_on_input = args[0] == kPathsOnInput;
  const auto results_file = split_exchange_file(args[1]);
  if (!results_file) return reading_failed(Error("the results file must lie in a folder"));
  std::optional<std::pair<std::string, std::string>> paths_file;
  if (!paths_on_input) {
    // Where the system can hand the child an input, the paths come in it
    // alone: a file could change while the user is asked for the password.
    if (fs::elevation_takes_input()) return reading_failed(Error("the paths come on standard input"));
    paths_file = split_exchange_file(args[0]);
    if (!paths_file || !fs::path::equal(paths_file->first, results_file->first)) {
      return reading_failed(Error("the paths and results files must lie in one folder"));
    }
  }
  auto exchange = fs::ChildExchange::open(results_file->first, app_pid.value_or(0));
  if (!exchange) return reading_failed(exchange.error());
  std::string text = options.input;
  if (paths_file) {
    auto read = exchange->read(paths_file->second, kMaxPathsBytes);
    if (!read) return reading_failed(read.error());
    text = std::move(*read);
  }
  auto folders = read_paths(text);
  if (!folders) return std::unexpected(folders.error());
  const std::vector<fs::Measured> results = measure_paths(*folders, fs::make_elevated_platform());
  if (auto written = exchange->create(results_file->second, write_results(results)); !written) {
    return fail(written.error().context("error writing results"));
  }
  return {};
}

int admin_child_main(const std::vector<std::string>& args, const ChildOptions& options) {
  auto done = [&]() -> Result<void> {
    // Before anything else, and before any other thread: nothing the caller
    // set reaches the measurement. The application is watched from then on,
    // before the paths are read: another process that holds standard input
    // open keeps this one no longer than the application lives.
    const bool paths_on_input = !args.empty() && args[0] == kPathsOnInput;
    std::optional<Error> not_watched;
    auto input = fs::start_elevated_side(paths_on_input ? kMaxPathsBytes : 0, [&]() -> Result<void> {
      auto watched = watch_app(args, options);
      if (!watched) {
        not_watched = watched.error();
        return fail(watched.error());
      }
      return {};
    });
    if (not_watched) return fail(*not_watched);
    if (!input) return fail(input.error().context("error reading paths"));
    fs::announce_elevated_side_running();
    ChildOptions started = options;
    started.input = std::move(*input);
    started.app_watched = true;
    return run_admin_child(args, started);
  }();
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().chain().c_str());
    return 1;
  }
  return 0;
}

}  // namespace tessarine::access
