/*
 * Keeps a file tree in one map from normalized path to node, where each folder also holds its
 * children's names in the order they were added. New nodes below the root go through add_node,
 * which creates missing parents, takes the device from the mount table and allots an inode. A
 * listing counts itself, then runs the hook and waits at the gate with the lock dropped, and only
 * then looks up faults, errors and nodes. The private helpers expect the mutex to be held already,
 * as it isn't recursive.
 */
#include "support/fake_platform.h"

#include <cerrno>
#include <stdexcept>

namespace tessarine::testing {
namespace {

// "/a/b/" and "/a/b" are the same folder; "/" stays "/".
std::string normal(std::string_view path) {
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// "/a/b" gives "/a" and "/a" gives "/". The root is its own parent, so a loop that climbs must
// stop there itself.
std::string parent_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The root is a special case because "//name" would match no key in nodes_.
std::string join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

void Gate::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

bool Gate::wait_entered(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // entered_ is never lowered, so listings that have already passed through still count.
  return changed_.wait_for(lock, timeout, [&] { return entered_ >= count; });
}

std::size_t Gate::entered() const {
  std::lock_guard lock(mutex_);
  return entered_;
}

void Gate::pass() {
  std::unique_lock lock(mutex_);
  ++entered_;
  // Tests in wait_entered and held listings share this condition variable, so waking just one
  // waiter could miss the test.
  changed_.notify_all();
  changed_.wait(lock, [&] { return released_; });
}

FakePlatform::FakePlatform(std::uint64_t device) {
  std::lock_guard lock(mutex_);
  mounts_["/"] = device;
  Node root;
  root.is_dir = true;
  root.device = device;
  root.inode = std::make_shared<Inode>(Inode{next_inode_++, 1});
  nodes_["/"] = std::move(root);
}

// With "/" on 1 and "/mnt" on 2, "/mnt/a/b" tries itself, "/mnt/a" and then "/mnt", which gives 2.
// The constructor mounts "/", so the climb ends in a hit.
std::uint64_t FakePlatform::device_for(const std::string& path) const {
  // The deepest mount at or above the path.
  std::string p = path;
  for (;;) {
    if (auto it = mounts_.find(p); it != mounts_.end()) return it->second;
    if (p == "/") return 0;
    p = parent_of(p);
  }
}

FakePlatform::Node& FakePlatform::add_node(const std::string& path, Node node) {
  // Recurses through ensure_folder until it meets an existing folder, at the latest the root made
  // by the constructor.
  if (path != "/") ensure_folder(parent_of(path));
  auto [it, inserted] = nodes_.try_emplace(path);
  // Only a new path is appended to its parent's children, so adding a path twice neither lists it
  // twice nor moves it.
  if (inserted) {
    if (path != "/") nodes_[parent_of(path)].children.push_back(name_of(path));
  }
  node.device = device_for(path);
  if (!node.inode) node.inode = std::make_shared<Inode>(Inode{next_inode_++, 1});
  // A folder added over a folder leaves the old node as it was, inode included. In other cases the
  // new node replaces the old one, and the children are saved first because the assignment would
  // overwrite them.
  if (inserted || !it->second.is_dir || !node.is_dir) {
    std::vector<std::string> children = std::move(it->second.children);
    it->second = std::move(node);
    it->second.children = std::move(children);
  }
  return it->second;
}

void FakePlatform::ensure_folder(const std::string& path) {
  // A file at this path doesn't count: it falls through, and add_node turns it into a folder.
  if (auto it = nodes_.find(path); it != nodes_.end() && it->second.is_dir) return;
  Node folder;
  folder.is_dir = true;
  add_node(path, std::move(folder));
}

void FakePlatform::add_folder(std::string_view path) {
  std::lock_guard lock(mutex_);
  ensure_folder(normal(path));
}

void FakePlatform::add_file(std::string_view path, std::uint64_t size,
                            std::optional<std::uint64_t> inode) {
  std::lock_guard lock(mutex_);
  Node file;
  file.size = size;
  // Each call makes its own Inode, so two files given the same number don't share a link count;
  // only add_hard_link shares one.
  if (inode) file.inode = std::make_shared<Inode>(Inode{*inode, 1});
  add_node(normal(path), std::move(file));
}

void FakePlatform::add_hard_link(std::string_view existing, std::string_view link) {
  std::lock_guard lock(mutex_);
  // Throws std::out_of_range when `existing` was never added.
  const Node& target = nodes_.at(normal(existing));
  Node copy;
  copy.size = target.size;
  copy.inode = target.inode;
  // The Inode is shared, so the raise shows under every name: a file with two further links
  // reports 3 at all three paths.
  ++copy.inode->links;
  add_node(normal(link), std::move(copy));
}

void FakePlatform::add_symlink(std::string_view path, std::uint64_t size) {
  std::lock_guard lock(mutex_);
  Node link;
  link.is_symlink = true;
  link.size = size;
  add_node(normal(path), std::move(link));
}

void FakePlatform::add_cloud_placeholder(std::string_view path) {
  std::lock_guard lock(mutex_);
  Node folder;
  folder.is_dir = true;
  folder.skip = true;
  add_node(normal(path), std::move(folder));
}

void FakePlatform::mount(std::string_view path, std::uint64_t device) {
  std::lock_guard lock(mutex_);
  const std::string p = normal(path);
  // Must come before ensure_folder, so that a folder created there already finds the new device.
  mounts_[p] = device;
  ensure_folder(p);
  // Needed for a folder that existed before, which ensure_folder leaves alone. Nodes already below
  // it keep their old device.
  nodes_[p].device = device;
}

void FakePlatform::set_lists_promptly(bool on) { lists_promptly_.store(on); }

bool FakePlatform::lists_promptly(const std::string&) { return lists_promptly_.load(); }

void FakePlatform::set_unreported_link_counts(bool on) {
  std::lock_guard lock(mutex_);
  unreported_links_ = on;
}

bool FakePlatform::reports_link_counts() {
  std::lock_guard lock(mutex_);
  return !unreported_links_;
}

void FakePlatform::fail_listing(std::string_view path, std::optional<Error> error) {
  std::lock_guard lock(mutex_);
  if (error) {
    errors_.insert_or_assign(normal(path), *error);
  } else {
    errors_.erase(normal(path));
  }
}

void FakePlatform::deny(std::string_view path) { fail_listing(path, errno_error(EACCES)); }

void FakePlatform::throw_on_listing(std::string_view path) {
  std::lock_guard lock(mutex_);
  faults_[normal(path)] = true;
}

std::shared_ptr<Gate> FakePlatform::hold(std::string_view path) {
  std::lock_guard lock(mutex_);
  auto gate = std::make_shared<Gate>();
  // A second hold replaces the gate for later listings; one already waiting keeps the old gate
  // alive through its own pointer.
  gates_[normal(path)] = gate;
  return gate;
}

void FakePlatform::on_listing(std::function<void(const std::string&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::size_t FakePlatform::listings(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto it = listing_counts_.find(normal(path));
  return it == listing_counts_.end() ? 0 : it->second;
}

// Leaves the name empty for the caller to fill in. With link counts unreported, a folder has no
// identity and a count of 1, while a file keeps its identity and reports 0.
fs::FolderEntry FakePlatform::facts_of(const Node& node) const {
  fs::FolderEntry e;
  e.is_dir = node.is_dir;
  e.is_symlink = node.is_symlink;
  e.skip = node.skip;
  e.size = node.is_dir ? 0 : node.size;
  e.file_index = node.inode->index;
  if (unreported_links_ && node.is_dir) {
    e.has_identity = false;
    e.link_count = 1;
  } else {
    e.has_identity = true;
    e.volume_serial = node.device;
    e.link_count = unreported_links_ ? 0 : node.inode->links;
  }
  return e;
}

Result<std::vector<fs::FolderEntry>> FakePlatform::list_folder(const std::string& path) {
  const std::string p = normal(path);
  std::shared_ptr<Gate> gate;
  std::function<void(const std::string&)> hook;
  {
    // Gate and hook are copied out under the lock and used without it. The hook can therefore call
    // back into the platform, and a held listing doesn't block other threads.
    std::lock_guard lock(mutex_);
    ++listing_counts_[p];
    if (auto it = gates_.find(p); it != gates_.end()) gate = it->second;
    hook = hook_;
  }
  fs::standard_listings().fetch_add(1, std::memory_order_relaxed);
  if (hook) hook(p);
  if (gate) gate->pass();

  // Scripted outcomes are read after the gate, so a test can change them while the listing is
  // held. A fault wins over an error, and both work for paths that aren't in the tree.
  std::lock_guard lock(mutex_);
  if (faults_.contains(p)) throw std::runtime_error("listing " + p + " faulted");
  if (auto it = errors_.find(p); it != errors_.end()) return fail(it->second);
  auto it = nodes_.find(p);
  if (it == nodes_.end()) return fail(errno_error(ENOENT));
  if (!it->second.is_dir) return fail(errno_error(ENOTDIR));
  std::vector<fs::FolderEntry> entries;
  entries.reserve(it->second.children.size());
  for (const std::string& name : it->second.children) {
    // add_node stores a child's name and its node together, so at() finds every one.
    fs::FolderEntry e = facts_of(nodes_.at(join(p, name)));
    e.name = name;
    entries.push_back(std::move(e));
  }
  return entries;
}

// Ignores scripted faults, errors and gates, which affect listings only.
Result<fs::FolderEntry> FakePlatform::path_facts(const std::string& path) {
  std::lock_guard lock(mutex_);
  auto it = nodes_.find(normal(path));
  if (it == nodes_.end()) return fail(errno_error(ENOENT));
  return facts_of(it->second);
}

Result<fs::FolderEntry> FakePlatform::link_facts(const std::string& path) {
  // Nodes store no link target, so path_facts has nothing to follow and both calls give the same
  // answer.
  return path_facts(path);
}

Result<fs::CappedListing> FakePlatform::list_folder_capped(const std::string& path,
                                                           std::size_t limit) {
  // Goes through list_folder, so counts, hooks, gates and scripted failures apply here too.
  Result<std::vector<fs::FolderEntry>> all = list_folder(path);
  if (!all) return fail(all.error());
  fs::CappedListing capped;
  for (fs::FolderEntry& e : *all) {
    // Tested before adding: with a limit of 2, a third child sets `more`, while exactly two
    // children leave it unset.
    if (capped.entries.size() == limit) {
      capped.more = true;
      break;
    }
    std::string name = e.name;
    e.name.clear();
    capped.entries.push_back({std::move(name), std::move(e)});
  }
  return capped;
}

Result<std::string> FakePlatform::canonicalize(const std::string& path) {
  std::lock_guard lock(mutex_);
  // Only trailing slashes are removed; symbolic links stay unresolved.
  const std::string p = normal(path);
  if (!nodes_.contains(p)) return fail(errno_error(ENOENT));
  return p;
}

// From here on the answers are fixed: queries report nothing, and actions fail without touching
// the real system.
std::optional<bool> FakePlatform::drive_type(const std::string&) { return std::nullopt; }
std::optional<fs::UnixSeconds> FakePlatform::last_opened(const std::string&) {
  return std::nullopt;
}
fs::ActionResult FakePlatform::open_item(const std::string&) {
  return std::unexpected(std::string("not available in tests"));
}
Result<std::vector<fs::Measured>> FakePlatform::measure_as_admin(const std::vector<fs::AdminRequest>&) {
  return fail("not available in tests");
}
std::vector<fs::Volume> FakePlatform::volumes() { return {}; }
std::optional<fs::VolumeStorage> FakePlatform::volume_storage(const std::string&) {
  return std::nullopt;
}
std::vector<fs::Mount> FakePlatform::mounts() { return {}; }
std::optional<std::uint64_t> FakePlatform::mounted_volume_used_bytes(const std::string&) {
  return std::nullopt;
}
std::vector<std::string> FakePlatform::firmlinks() { return {}; }
std::optional<std::string> FakePlatform::app_path_for_bundle(const std::string&) {
  return std::nullopt;
}
fs::ActionResult FakePlatform::move_to_recycle_bin(const std::string&) {
  return std::unexpected(std::string("not available in tests"));
}

}  // namespace tessarine::testing
