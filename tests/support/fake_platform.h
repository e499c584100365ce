#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/platform.h"

namespace tessarine::testing {

// Holds the listings of one folder open until released. A listing that
// reaches a closed gate counts itself as entered and blocks.
class Gate {
 public:
  // Lets held and later listings through.
  void release();
  // Waits until `count` listings have reached the gate; false after `timeout`.
  [[nodiscard]] bool wait_entered(std::size_t count = 1,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
  [[nodiscard]] std::size_t entered() const;

  // Called by the listing: blocks until released.
  void pass();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t entered_ = 0;  // guarded by mutex_
  bool released_ = false;    // guarded by mutex_
};

// An in-memory Platform for tests: a tree of folders and files with inodes,
// hard links, symbolic links, mounted devices and cloud placeholders; scripted
// errors and faults per path; gates that hold a listing open. Paths are
// absolute POSIX paths; parents are created as needed. Build the tree before
// handing the platform to a scan; the scripted parts may change at any time.
// All operations are safe from many threads.
class FakePlatform : public fs::Platform {
 public:
  // The root folder "/" exists on `device`.
  explicit FakePlatform(std::uint64_t device = 1);

  void add_folder(std::string_view path);
  // A file with a new inode (or `inode` when given) and one link.
  void add_file(std::string_view path, std::uint64_t size,
                std::optional<std::uint64_t> inode = std::nullopt);
  // A further name for the file at `existing`: same inode, link count raised.
  void add_hard_link(std::string_view existing, std::string_view link);
  void add_symlink(std::string_view path, std::uint64_t size);
  // A folder the listing marks as not to be entered.
  void add_cloud_placeholder(std::string_view path);
  // `path` (a folder, created if missing) and everything added below it
  // afterwards live on `device`.
  void mount(std::string_view path, std::uint64_t device);
  // Listings report no link counts and no identity for folders (as listings
  // of NTFS volumes do).
  void set_unreported_link_counts(bool on);
  // Whether lists_promptly answers true (as for a local disk); false at first.
  void set_lists_promptly(bool on);

  // Listing `path` fails with `error` (or no longer fails, with none).
  void fail_listing(std::string_view path, std::optional<Error> error);
  // Listing `path` fails with permission denied (EACCES).
  void deny(std::string_view path);
  // Listing `path` throws std::runtime_error.
  void throw_on_listing(std::string_view path);
  // Listings of `path` block at the returned gate until it is released.
  std::shared_ptr<Gate> hold(std::string_view path);
  // Called at the start of every listing, on the listing's thread.
  void on_listing(std::function<void(const std::string&)> hook);

  // How many times `path` was listed.
  [[nodiscard]] std::size_t listings(std::string_view path) const;

  // Platform
  std::optional<bool> drive_type(const std::string& path) override;
  Result<fs::CappedListing> list_folder_capped(const std::string& path, std::size_t limit) override;
  std::optional<fs::UnixSeconds> last_opened(const std::string& path) override;
  Result<fs::FolderEntry> path_facts(const std::string& path) override;
  Result<std::vector<fs::FolderEntry>> list_folder(const std::string& path) override;
  fs::ActionResult open_item(const std::string& path_or_url) override;
  Result<std::vector<fs::Measured>> measure_as_admin(
      const std::vector<fs::AdminRequest>& folders) override;
  std::vector<fs::Volume> volumes() override;
  std::optional<fs::VolumeStorage> volume_storage(const std::string& path) override;
  Result<fs::FolderEntry> link_facts(const std::string& path) override;
  Result<std::string> canonicalize(const std::string& path) override;
  std::vector<fs::Mount> mounts() override;
  std::optional<std::uint64_t> mounted_volume_used_bytes(const std::string& mount_path) override;
  std::vector<std::string> firmlinks() override;
  std::optional<std::string> app_path_for_bundle(const std::string& bundle_id) override;
  fs::ActionResult move_to_recycle_bin(const std::string& path) override;
  bool lists_promptly(const std::string& path) override;
  bool reports_link_counts() override;

 private:
  struct Inode {
    std::uint64_t index = 0;
    std::uint64_t links = 1;
  };
  struct Node {
    bool is_dir = false;
    bool is_symlink = false;
    bool skip = false;
    std::uint64_t size = 0;
    std::uint64_t device = 0;
    std::shared_ptr<Inode> inode;
    std::vector<std::string> children;  // names, in listing order
  };

  Node& add_node(const std::string& path, Node node);       // requires mutex_
  void ensure_folder(const std::string& path);              // requires mutex_
  fs::FolderEntry facts_of(const Node& node) const;         // requires mutex_
  std::uint64_t device_for(const std::string& path) const;  // requires mutex_

  mutable std::mutex mutex_;
  std::map<std::string, Node> nodes_;                   // guarded by mutex_
  std::map<std::string, std::uint64_t> mounts_;         // guarded by mutex_
  std::map<std::string, Error> errors_;                 // guarded by mutex_
  std::map<std::string, bool> faults_;                  // guarded by mutex_
  std::map<std::string, std::shared_ptr<Gate>> gates_;  // guarded by mutex_
  std::map<std::string, std::size_t> listing_counts_;   // guarded by mutex_
  std::function<void(const std::string&)> hook_;        // guarded by mutex_
  std::uint64_t next_inode_ = 100;                      // guarded by mutex_
  bool unreported_links_ = false;                       // guarded by mutex_
  std::atomic<bool> lists_promptly_{false};
};

}  // namespace tessarine::testing
