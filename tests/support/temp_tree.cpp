#include "support/temp_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <vector>

namespace tessarine::testing {
namespace fs = std::filesystem;

namespace {

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

void restore_permissions(const fs::path& root) {
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
}

}  // namespace

TempTree::TempTree() {
  std::random_device rd;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("tessarine-test-" + std::to_string(rd()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      root_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempTree::~TempTree() {
  // A folder made unreadable inside hides its children from the iterator
  // until its parent is fixed, so repeat until nothing changes.
  for (int pass = 0; pass < 8; ++pass) restore_permissions(root_);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::string TempTree::path(std::string_view rel) const {
  if (rel.empty()) return root_.string();
  return (root_ / fs::path(rel)).string();
}

void TempTree::make_dir(std::string_view rel) { fs::create_directories(path(rel)); }

void TempTree::write_file(std::string_view rel, std::uint64_t bytes) {
  fs::path p = path(rel);
  fs::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  check(fd >= 0, "cannot create " + p.string());
  std::vector<char> chunk(1 << 16, 'x');
  std::uint64_t left = bytes;
  while (left > 0) {
    auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    ssize_t w = ::write(fd, chunk.data(), n);
    check(w > 0, "cannot write " + p.string());
    left -= static_cast<std::uint64_t>(w);
  }
  ::close(fd);
}

void TempTree::make_hard_link(std::string_view existing_rel, std::string_view link_rel) {
  fs::create_directories(fs::path(path(link_rel)).parent_path());
  fs::create_hard_link(path(existing_rel), path(link_rel));
}

void TempTree::make_symlink(std::string_view target, std::string_view link_rel) {
  fs::create_directories(fs::path(path(link_rel)).parent_path());
  fs::create_symlink(fs::path(target), path(link_rel));
}

void TempTree::allocate(std::string_view rel, std::uint64_t bytes) {
  fs::path p = path(rel);
  fs::create_directories(p.parent_path());
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  check(fd >= 0, "cannot create " + p.string());
  const int err = ::posix_fallocate(fd, 0, static_cast<off_t>(bytes));
  ::close(fd);
  check(err == 0, "cannot allocate " + p.string());
}

void TempTree::make_sparse(std::string_view rel, std::uint64_t length, std::uint64_t written) {
  write_file(rel, written);
  check(::truncate(path(rel).c_str(), static_cast<off_t>(length)) == 0, "cannot extend " + path(rel));
}

void TempTree::make_unreadable(std::string_view rel) {
  check(::chmod(path(rel).c_str(), 0) == 0, "cannot chmod " + path(rel));
}

void TempTree::make_readable(std::string_view rel) {
  check(::chmod(path(rel).c_str(), 0755) == 0, "cannot chmod " + path(rel));
}

void TempTree::remove(std::string_view rel) { fs::remove_all(path(rel)); }

std::uint64_t allocated_size(const std::string& path) {
  struct stat st {};
  check(::lstat(path.c_str(), &st) == 0, "cannot stat " + path);
  auto size = static_cast<std::uint64_t>(st.st_size);
  auto blocks = static_cast<std::uint64_t>(st.st_blocks) * 512;
  return blocks < size ? blocks : size;
}

}  // namespace tessarine::testing
