/*
 * Gives the Trash tests a private data folder, lookups on disk and a blocking scan. The first call
 * of data_home() creates the folder and points XDG_DATA_HOME at it; trashed_copy() then searches
 * the Trash beneath it. disk_usage() measures a tree with lstat alone, so its figure can be held
 * against the totals of a scan. ScannedApi turns the scan-finished callback into a wait, through a
 * counter shared under a mutex.
 */
#include "trash_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <utility>

#include <sys/stat.h>

namespace tessarine::trash::testing {
namespace {

namespace stdfs = std::filesystem;

class DataHome {
 public:
  DataHome() {
    std::random_device rd;
    path_ =
        (stdfs::temp_directory_path() / ("tessarine-trash-data-" + std::to_string(rd()))).string();
    stdfs::create_directories(path_);
    ::setenv("XDG_DATA_HOME", path_.c_str(), 1);
  }
  ~DataHome() {
    std::error_code ec;
    stdfs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// As the Trash records an original path: bytes other than unreserved ones
// and '/' are percent-encoded.
std::string escaped(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte above 127 shifts to an index from 0 to 15: 0xC3 becomes "%C3".
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

const std::string& data_home() {
  static const DataHome home;
  return home.path();
}

std::optional<std::string> trashed_copy(const std::string& original) {
  const stdfs::path trash = stdfs::path(data_home()) / "Trash";
  std::error_code ec;
  std::optional<std::string> found;
  int matches = 0;
  for (const auto& entry : stdfs::directory_iterator(trash / "info", ec)) {
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      if (line != "Path=" + escaped(original)) continue;
      ++matches;
      // stem() drops only the last extension: "b.txt.trashinfo" leads to files/b.txt.
      found = (trash / "files" / entry.path().stem()).string();
    }
  }
  if (matches != 1) return std::nullopt;
  return found;
}

std::uint64_t disk_usage(const std::string& root) {
  std::set<std::pair<dev_t, ino_t>> seen;
  std::uint64_t total = 0;
  const auto count = [&](const stdfs::path& p) {
    struct stat st {};
    // A second hard link has the same device and inode, so the insert fails and its size is not
    // added again.
    if (::lstat(p.c_str(), &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) return;
    const auto length = static_cast<std::uint64_t>(st.st_size);
    const auto allocated = static_cast<std::uint64_t>(st.st_blocks) * 512;
    // A 3000-byte file in one 4096-byte block counts 3000; a sparse file counts only its blocks.
    total += std::min(length, allocated);
  };
  count(root);
  std::error_code ec;
  for (auto it = stdfs::recursive_directory_iterator(root, ec); !ec && it != stdfs::end(it);
       it.increment(ec)) {
    count(it->path());
  }
  EXPECT_FALSE(ec) << ec.message();
  return total;
}

ScannedApi::ScannedApi(std::shared_ptr<fs::Platform> platform)
    : api_(api::new_api(std::move(platform))) {
  // The callback holds its own reference to the counter, so it stays valid even if it runs after
  // this object is gone.
  api::set_scan_finished_callback(*api_, [finished = finished_] {
    std::lock_guard lock(finished->mutex);
    ++finished->count;
    finished->changed.notify_all();
  });
}

void ScannedApi::scan(const std::string& root) {
  // Read before the start: a walk that ends before the wait begins still raises the count above
  // this, and an earlier scan's end cannot satisfy it.
  int before = 0;
  {
    std::lock_guard lock(finished_->mutex);
    before = finished_->count;
  }
  const api::Outcome started = api::initialize_tree(*api_, root);
  ASSERT_TRUE(started) << started.error();
  std::unique_lock lock(finished_->mutex);
  ASSERT_TRUE(finished_->changed.wait_for(lock, std::chrono::seconds(60),
                                          [&] { return finished_->count > before; }));
}

}  // namespace tessarine::trash::testing
