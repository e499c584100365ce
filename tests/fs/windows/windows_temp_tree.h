#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessarine::testing {

// A unique folder in the user's temporary folder (on drive C: under Wine),
// removed with everything in it when the object goes; links and junctions
// inside are removed, never followed. Relative paths use '/' or '\' and are
// UTF-8; parents must exist.
class WindowsTempTree {
 public:
  WindowsTempTree();
  ~WindowsTempTree();
  WindowsTempTree(const WindowsTempTree&) = delete;
  WindowsTempTree& operator=(const WindowsTempTree&) = delete;

  // The root joined with `rel` by backslashes ("" gives the root).
  [[nodiscard]] std::string path(std::string_view rel = {}) const;

  void make_dir(std::string_view rel);
  // A file of exactly `bytes` bytes of data.
  void write_file(std::string_view rel, std::uint64_t bytes);
  void make_hard_link(std::string_view existing_rel, std::string_view link_rel);
  // A symbolic link to a folder; false when the system cannot make one.
  [[nodiscard]] bool make_folder_symlink(std::string_view target_rel, std::string_view link_rel);
  // A junction (mount-point reparse point) to a folder; false when the system
  // cannot make one.
  [[nodiscard]] bool make_junction(std::string_view target_rel, std::string_view link_rel);

 private:
  std::string root_;
};

}  // namespace tessarine::testing
