#include "access/admin_child.h"

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "access/admin_files.h"
#include "fs/walking_platform.h"
#include "base/keyed_hash.h"
#include "base/printable.h"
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
// the only folder it opens by path, is the folder measure_folder opened and
// checked, handed over as it is; should the walk open its root by path again,
// that is opened as the inner platform opens it (without following a link)
// and checked on what was opened to be the requested folder; any other fails
// with kChangedSinceScan (Errc::NotFound).
class RequestedRoot final : public fs::WalkThroughPlatform {
 public:
  RequestedRoot(std::shared_ptr<fs::Platform> inner, fs::AdminRequest request,
                std::shared_ptr<fs::OpenFolder> checked)
      : fs::WalkThroughPlatform(std::move(inner)),
        request_(std::move(request)),
        checked_(std::move(checked)) {}

  Result<std::shared_ptr<fs::OpenFolder>> open_folder(const fs::OpenFolder* parent,
                                                      std::string_view name,
                                                      const fs::FolderEntry* expected) override {
    if (parent == nullptr && name == request_.path) {
      std::lock_guard lock(mutex_);
      if (checked_) return std::move(checked_);
    }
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
  std::mutex mutex_;
  std::shared_ptr<fs::OpenFolder> checked_;  // guarded by mutex_; handed over once
};

bool says(const Error& error, std::string_view message) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (e->message() == message) return true;
  }
  return false;
}

// What stands at a path or on the way to it, as far as it can be looked at.
enum class OnTheWay {
  Folders,     // folders, as far as could be looked
  Link,        // a link at the path or at a folder on the way
  NotAFolder,  // something other than a folder or a link at the path itself
};

// Calls `step(name, last)` for each component of `rest` (a path's text from
// the start of a component on), in order, while it returns true; `last` says
// whether it is the path's last component. The text is
// split a window at a time, so that no list of every component is held,
// however many there are.
template <class Step>
void for_each_component(std::string_view rest, Step step) {
  constexpr std::size_t kWindowBytes = std::size_t{64} << 10;
  std::size_t window = kWindowBytes;
  while (!rest.empty()) {
    const bool whole = rest.size() <= window;
    const std::vector<std::string_view> parts =
        fs::path::components(whole ? rest : rest.substr(0, window));
    if (parts.empty()) return;
    // The window's last component may go on past it: it opens the next one.
    if (!whole && parts.size() < 2) {
      window *= 2;
      continue;
    }
    const std::size_t done = whole ? parts.size() : parts.size() - 1;
    for (std::size_t i = 0; i < done; ++i) {
      if (!step(parts[i], whole && i + 1 == parts.size())) return;
    }
    if (whole) return;
    rest.remove_prefix(static_cast<std::size_t>(parts[done].data() - rest.data()));
    window = kWindowBytes;
  }
}

// Where the named components of the absolute `path` start (after its prefix
// and root); none when it has none. Looks at as little of the path as holds
// its first name.
std::optional<std::size_t> first_name_at(std::string_view path) {
  for (std::size_t window = 4096;; window *= 2) {
    const std::vector<std::string_view> named =
        fs::path::named_components(path.substr(0, window));
    if (!named.empty()) return static_cast<std::size_t>(named.front().data() - path.data());
    if (window >= path.size()) return std::nullopt;
  }
}

// Looks at each component of `path` in the folder before it, that folder
// opened in the one before it (never following a link), so that the look
// costs one step per component, however many there are, and never resolves
// a long path again.
OnTheWay on_the_way(const std::string& path, fs::Platform& platform) {
  const std::optional<std::size_t> first = first_name_at(path);
  if (!first) return OnTheWay::Folders;
  auto opened = platform.open_folder(nullptr, path.substr(0, *first), nullptr);
  if (!opened) return OnTheWay::Folders;
  std::shared_ptr<fs::OpenFolder> folder = std::move(*opened);
  OnTheWay found = OnTheWay::Folders;
  // The component looked at before, which the next one lies in.
  std::optional<std::string_view> pending;
  for_each_component(std::string_view(path).substr(*first), [&](std::string_view name, bool last) {
    if (pending) {
      auto next = platform.open_folder(folder.get(), *pending, nullptr);
      if (!next) return false;
      folder = std::move(*next);
    }
    auto facts = platform.entry_facts(*folder, name);
    if (!facts) return false;
    if (facts->is_symlink) {
      found = OnTheWay::Link;
      return false;
    }
    // Something other than a folder counts only at the path itself.
    if (!facts->is_dir) {
      if (last) found = OnTheWay::NotAFolder;
      return false;
    }
    pending = name;
    return true;
  });
  return found;
}

// Whether the request carries an identity (Windows tells none for folders).
bool identified(const fs::AdminRequest& folder) {
  return folder.device != 0 || folder.inode != 0 || folder.mount_id != 0;
}

bool same_key(const fs::AdminRequest& a, const fs::AdminRequest& b) {
  if (identified(a) != identified(b)) return false;
  if (identified(a)) return a.device == b.device && a.inode == b.inode && a.mount_id == b.mount_id;
  return a.path == b.path;
}

// What measure_into_results keeps of one folder until it writes the file: the
// request's place and its reason, or the text of its measured record.
struct Answer {
  std::size_t request;
  std::string_view reason;  // one of the fs::kReason* words; empty: measured
  std::size_t text = 0;     // measured: its place in the texts kept
};

}  // namespace

std::string reason_for(const Error& error, const std::string& path, fs::Platform& platform) {
  // Root may look where the user may not: what stands there is not told.
  if (!fs::caller_may_look_at(path)) return std::string(fs::kReasonFailed);
  if (says(error, kChangedSinceScan)) return std::string(fs::kReasonChanged);
  switch (on_the_way(path, platform)) {
    case OnTheWay::Link: return std::string(fs::kReasonLink);
    // A file (or a device, a socket…) where the folder was: it was not
    // found under its path, but it is not the folder scanned either.
    case OnTheWay::NotAFolder: return std::string(fs::kReasonChanged);
    case OnTheWay::Folders: break;
  }
  switch (error.code()) {
    case Errc::NotFound: return std::string(fs::kReasonMissing);
    case Errc::AccessDenied: return std::string(fs::kReasonRefused);
    default: return std::string(fs::kReasonFailed);
  }
}

std::string admin_usage() {
  return "usage: " + std::string(kMeasureAsAdmin) +
         " [\"<folder>\"]... <paths file> <output file> [<app pid>]";
}

Result<std::vector<std::string>> write_child_arguments(const ChildArguments& arguments) {
  auto too_long = [] { return fail(std::string(kAdminRequestTooLong), Errc::InvalidArgument); };
  if (arguments.folders.size() > kMaxNamedFolders) return too_long();
  std::vector<std::string> args;
  std::size_t folder_bytes = 0;
  for (const std::string& folder : arguments.folders) {
    args.push_back(printable(folder, PrintableForm::Quoted));
    folder_bytes += args.back().size();
  }
  if (folder_bytes > kMaxFolderArgumentBytes) return too_long();
  args.push_back(printable(arguments.paths, PrintableForm::Bare));
  args.push_back(printable(arguments.results, PrintableForm::Bare));
  if (arguments.app_pid) args.push_back(printable(*arguments.app_pid, PrintableForm::Bare));
  std::size_t other_bytes = 0;
  for (std::size_t i = arguments.folders.size(); i < args.size(); ++i) {
    other_bytes += args[i].size();
  }
  if (other_bytes > kMaxOtherArgumentBytes) return too_long();
  return args;
}

bool results_file_fits(std::string_view results) {
  constexpr std::string_view kLongestPid = "4294967295";
  return kPathsOnInput.size() + printable(results, PrintableForm::Bare).size() + kLongestPid.size() <=
         kMaxOtherArgumentBytes;
}

bool is_one_spelling(std::string_view folder) {
  if (folder.find('\0') != std::string_view::npos || !fs::path::is_absolute(folder)) return false;
  for (const std::string_view part : fs::path::named_components(folder)) {
    if (!fs::path::is_single_component(part)) return false;
  }
  return fs::path::normalized(folder) == folder;
}

Result<ChildArguments> parse_child_arguments(const std::vector<std::string>& args) {
  auto not_printable = [](const std::string& argument) {
    return fail("not an argument in its printable form: " + tessarine::quoted(argument),
                Errc::InvalidArgument);
  };
  ChildArguments parsed;
  std::size_t next = 0;
  std::size_t folder_bytes = 0;
  for (; next < args.size() && args[next].starts_with('"'); ++next) {
    const std::string& argument = args[next];
    if (parsed.folders.size() == kMaxNamedFolders) {
      return fail("more folders named than the password prompt shows: at most " +
                      std::to_string(kMaxNamedFolders),
                  Errc::InvalidArgument);
    }
    folder_bytes += argument.size();
    if (folder_bytes > kMaxFolderArgumentBytes) {
      return fail("the folders named are longer than the password prompt shows: at most " +
                      std::to_string(kMaxFolderArgumentBytes) + " bytes",
                  Errc::InvalidArgument);
    }
    std::optional<std::string> folder = from_printable(argument, PrintableForm::Quoted);
    if (!folder) return not_printable(argument);
    if (!is_one_spelling(*folder)) {
      return fail("not a folder to measure in: " + tessarine::quoted(argument), Errc::InvalidArgument);
    }
    parsed.folders.push_back(std::move(*folder));
  }
  const std::size_t rest = args.size() - next;
  if (rest < 2 || rest > 3) return fail(admin_usage(), Errc::InvalidArgument);
  std::size_t other_bytes = 0;
  for (std::size_t i = next; i < args.size(); ++i) other_bytes += args[i].size();
  if (other_bytes > kMaxOtherArgumentBytes) {
    return fail(
        "the arguments after the folders are longer than the password prompt shows: at most " +
            std::to_string(kMaxOtherArgumentBytes) + " bytes",
        Errc::InvalidArgument);
  }
  std::string* const fields[] = {&parsed.paths, &parsed.results, nullptr};
  for (std::size_t i = 0; i < rest; ++i) {
    const std::string& argument = args[next + i];
    std::optional<std::string> read = from_printable(argument, PrintableForm::Bare);
    if (!read) return not_printable(argument);
    if (fields[i] != nullptr) {
      *fields[i] = std::move(*read);
    } else {
      parsed.app_pid = std::move(*read);
    }
  }
  return parsed;
}

Result<void> check_named(const std::vector<fs::AdminRequest>& requests,
                         const std::vector<std::string>& folders) {
  auto inside = [](const std::string& path, const std::string& folder) {
    const auto below = fs::path::strip_prefix(path, folder);
    if (!below) return false;
    for (const std::string_view part : *below) {
      if (!fs::path::is_single_component(part)) return false;
    }
    return true;
  };
  for (const fs::AdminRequest& request : requests) {
    bool named = false;
    for (const std::string& folder : folders) named = named || inside(request.path, folder);
    if (!named) {
      return fail(tessarine::quoted(request.path) + " " + std::string(kOutsideNamedFolders),
                  Errc::AccessDenied);
    }
  }
  return {};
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

std::uint64_t folder_key_hash(const fs::AdminRequest& folder) {
  if (!identified(folder)) return keyed_hash(folder.path);
  const std::uint64_t identity[] = {folder.device, folder.inode, folder.mount_id};
  return keyed_hash(std::string_view(reinterpret_cast<const char*>(identity), sizeof identity));
}

std::vector<std::size_t> places_once_per_folder(const std::vector<fs::AdminRequest>& folders,
                                                std::vector<std::size_t>* index_of) {
  // Open addressing over the places of the distinct requests: a table of at
  // least twice as many slots as requests, each a place plus one (0: free).
  std::size_t slots = 16;
  while (slots < 2 * folders.size()) slots *= 2;
  std::vector<std::size_t> table(slots, 0);
  std::vector<std::size_t> distinct;
  if (index_of) {
    index_of->clear();
    index_of->reserve(folders.size());
  }
  for (std::size_t i = 0; i < folders.size(); ++i) {
    std::size_t slot = folder_key_hash(folders[i]) & (slots - 1);
    while (table[slot] != 0 && !same_key(folders[table[slot] - 1], folders[i])) {
      slot = (slot + 1) & (slots - 1);
    }
    if (table[slot] == 0) {
      table[slot] = i + 1;
      if (index_of) index_of->push_back(distinct.size());
      distinct.push_back(i);
    } else if (index_of) {
      index_of->push_back((*index_of)[table[slot] - 1]);
    }
  }
  return distinct;
}

std::vector<fs::AdminRequest> requests_once_per_folder(const std::vector<fs::AdminRequest>& folders,
                                                       std::vector<std::size_t>* index_of) {
  std::vector<fs::AdminRequest> distinct;
  for (const std::size_t place : places_once_per_folder(folders, index_of)) {
    distinct.push_back(folders[place]);
  }
  return distinct;
}

namespace {

// What the check of a request found at its path where it measured nothing:
// the facts of the other folder it opened there, or none when it could open
// none, and the reason it answered, which was judged for the user the child
// acts for. A request for the same path next is answered with that reason,
// without opening the path again, unless it asks for the very folder found
// there.
struct RefusedPath {
  std::string path;
  std::optional<fs::FolderEntry> found;
  std::string reason;
};

fs::Measured check_and_measure(const fs::AdminRequest& folder,
                               const std::shared_ptr<fs::Platform>& platform,
                               std::optional<RefusedPath>* refused_before) {
  fs::Measured measured;
  measured.path = folder.path;
  if (refused_before != nullptr && *refused_before && (*refused_before)->path == folder.path) {
    const RefusedPath& refused = **refused_before;
    // Never a reason of its own: what the user may be told of that path
    // was judged once, and a request of another identity learns no more.
    if (!refused.found || !is_requested_folder(*refused.found, folder)) {
      measured.reason = refused.reason;
      return measured;
    }
  }
  // The folder is checked before any walk is set up: a request that names
  // anything else costs one opening.
  std::optional<fs::FolderEntry> other;
  std::uint64_t inode = 0;
  auto checked = [&]() -> Result<std::shared_ptr<fs::OpenFolder>> {
    auto opened = platform->open_folder(nullptr, folder.path, nullptr);
    if (!opened) return opened;
    auto facts = platform->folder_facts(**opened);
    if (!facts) return fail(facts.error());
    if (!is_requested_folder(*facts, folder)) {
      other = std::move(*facts);
      return fail(std::string(kChangedSinceScan), Errc::NotFound);
    }
    inode = facts->file_index;
    return opened;
  }();
  if (!checked) {
    measured.reason = reason_for(checked.error(), folder.path, *platform);
    if (refused_before != nullptr) {
      *refused_before = RefusedPath{folder.path, std::move(other), measured.reason};
    }
    return measured;
  }
  // A walk takes its time: what was seen before it is not told after.
  if (refused_before != nullptr) refused_before->reset();
  auto walked = std::make_shared<RequestedRoot>(platform, folder, std::move(*checked));
  auto scan = build_tree_blocking(folder.path, walked);
  if (!scan) {
    measured.reason = reason_for(scan.error(), folder.path, *platform);
    return measured;
  }
  const disk::NodePtr root = (*scan)->tree.load();
  fs::AdminTree tree = admin_tree_from_node(*root, &(*scan)->linked_files);
  // The root's inode, which a tree leaves 0, as the folder walked told it
  // when it was checked (the walk's own record of its root may come from
  // the path, looked up again): the window grafts the tree only where it is
  // the one its own walk recorded.
  tree.inode = inode;
  measured.size = admin_tree_total(tree);
  measured.tree = std::move(tree);
  return measured;
}

}  // namespace

fs::Measured measure_folder(const fs::AdminRequest& folder,
                            const std::shared_ptr<fs::Platform>& platform) {
  return check_and_measure(folder, platform, nullptr);
}

std::vector<fs::Measured> measure_paths(const std::vector<fs::AdminRequest>& folders,
                                        const std::shared_ptr<fs::Platform>& platform) {
  std::vector<fs::Measured> results;
  std::optional<RefusedPath> refused_before;
  for (const std::size_t place : places_once_per_folder(folders)) {
    results.push_back(check_and_measure(folders[place], platform, &refused_before));
  }
  return results;
}

std::string measure_into_results(const std::vector<fs::AdminRequest>& folders,
                                 const std::shared_ptr<fs::Platform>& platform) {
  std::vector<Answer> answers;
  std::vector<std::string> measured_texts;
  {
    const std::vector<std::size_t> places = places_once_per_folder(folders);
    answers.reserve(places.size());
    std::optional<RefusedPath> refused_before;
    for (const std::size_t place : places) {
      fs::Measured measured = check_and_measure(folders[place], platform, &refused_before);
      Answer answer{place, {}};
      if (!measured.tree) {
        for (const std::string_view word : {fs::kReasonLink, fs::kReasonMissing, fs::kReasonRefused,
                                            fs::kReasonChanged, fs::kReasonFailed}) {
          if (measured.reason == word) answer.reason = word;
        }
      }
      if (answer.reason.empty()) {
        answer.text = measured_texts.size();
        measured_texts.push_back(write_result(measured));
      }
      answers.push_back(answer);
    }
  }
  // A record of a folder not measured, written as write_results writes it.
  auto refused_text = [&](const Answer& answer) {
    fs::Measured record;
    record.path = folders[answer.request].path;
    record.reason = std::string(answer.reason);
    return write_result(record);
  };
  // Written twice, once to learn the length: the file never holds spare room.
  std::size_t length = 2 + (answers.empty() ? 0 : answers.size() - 1);
  for (const Answer& answer : answers) {
    length += answer.reason.empty() ? measured_texts[answer.text].size() : refused_text(answer).size();
  }
  std::string text;
  text.reserve(length);
  text += '[';
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (i > 0) text += ',';
    const Answer& answer = answers[i];
    if (answer.reason.empty()) {
      text += measured_texts[answer.text];
      std::string().swap(measured_texts[answer.text]);
    } else {
      text += refused_text(answer);
    }
  }
  text += ']';
  return text;
}

Result<std::optional<std::uint32_t>> watch_app(const std::vector<std::string>& args,
                                               const ChildOptions& options) {
  auto parsed = parse_child_arguments(args);
  if (!parsed) return std::unexpected(parsed.error());
  if (!parsed->app_pid) return std::optional<std::uint32_t>();
  auto pid = parse_app_pid(*parsed->app_pid);
  if (!pid) return std::unexpected(pid.error());
  if (auto watched = fs::watch_parent_process(*pid, options.watch_interval); !watched) {
    return std::unexpected(watched.error());
  }
  return std::optional<std::uint32_t>(*pid);
}

Result<void> run_admin_child(const std::vector<std::string>& args, const ChildOptions& options) {
  auto parsed = parse_child_arguments(args);
  if (!parsed) return std::unexpected(parsed.error());
  std::optional<std::uint32_t> app_pid;
  if (options.app_watched) {
    if (parsed->app_pid) {
      auto pid = parse_app_pid(*parsed->app_pid);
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
  const bool paths_on_input = parsed->paths == kPathsOnInput;
  const auto results_file = split_exchange_file(parsed->results);
  if (!results_file) return reading_failed(Error("the results file must lie in a folder"));
  std::optional<std::pair<std::string, std::string>> paths_file;
  if (!paths_on_input) {
    // Where the system can hand the child an input, the paths come in it
    // alone: a file could change while the user is asked for the password.
    if (fs::elevation_takes_input()) return reading_failed(Error("the paths come on standard input"));
    paths_file = split_exchange_file(parsed->paths);
    if (!paths_file || !fs::path::equal(paths_file->first, results_file->first)) {
      return reading_failed(Error("the paths and results files must lie in one folder"));
    }
  }
  auto exchange = fs::ChildExchange::open(results_file->first, app_pid.value_or(0));
  if (!exchange) return reading_failed(exchange.error());
  auto folders = [&]() -> Result<std::vector<fs::AdminRequest>> {
    if (!paths_file) return read_paths(options.input);
    auto read = exchange->read(paths_file->second, kMaxPathsBytes);
    if (!read) return reading_failed(read.error());
    return read_paths(*read);
  }();
  if (!folders) return std::unexpected(folders.error());
  if (auto named = check_named(*folders, parsed->folders); !named) {
    return reading_failed(named.error());
  }
  const std::shared_ptr<fs::Platform> platform = fs::make_elevated_platform();
  for (const std::string& folder : parsed->folders) {
    // Only a folder the user may look at is looked at: elsewhere the answer
    // is the same whatever stands there.
    auto facts = fs::caller_may_look_at(folder) ? platform->link_facts(folder)
                                                : fail("not looked at", Errc::AccessDenied);
    if (!facts || !facts->is_dir || facts->is_symlink) {
      return fail(tessarine::quoted(folder) + " " + std::string(kNotAnExistingFolder),
                  Errc::NotFound);
    }
  }
  const std::string results = measure_into_results(*folders, platform);
  if (auto written = exchange->create(results_file->second, results); !written) {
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
    const auto parsed = parse_child_arguments(args);
    const bool paths_on_input = parsed && parsed->paths == kPathsOnInput;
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
