#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessarine::testing {

// A unique folder under the system's temporary folder, removed with
// everything in it when the object goes (permissions are restored first).
// Relative paths use '/' and may name missing parent folders.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  // The root joined with `rel`, as a native path string ("" gives the root).
  [[nodiscard]] std::string path(std::string_view rel = {}) const;

  void make_dir(std::string_view rel);
  // A file of exactly `bytes` bytes of data, really written.
  void write_file(std::string_view rel, std::uint64_t bytes);
  void make_hard_link(std::string_view existing_rel, std::string_view link_rel);
  // A symbolic link at `link_rel` whose text is `target` (not resolved).
  void make_symlink(std::string_view target, std::string_view link_rel);
  // A file whose allocated size is exactly `bytes` (a multiple of the block
  // size), its blocks reserved without writing them: a large file made fast.
  void allocate(std::string_view rel, std::uint64_t bytes);
  // A file `length` bytes long of which only the first `written` bytes hold data.
  void make_sparse(std::string_view rel, std::uint64_t length, std::uint64_t written);
  // Mode 000: unreadable for a process without the DAC-bypass capabilities
  // (see capabilities.h).
  void make_unreadable(std::string_view rel);
  void make_readable(std::string_view rel);
  void remove(std::string_view rel);

 private:
  std::filesystem::path root_;
};

// The size the Linux listing reports for a path: st_size, or st_blocks * 512
// when smaller (sparse files). For expected values in tests.
std::uint64_t allocated_size(const std::string& path);

}  // namespace tessarine::testing
