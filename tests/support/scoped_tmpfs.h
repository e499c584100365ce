#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace tessarine::testing {

// A tmpfs mounted at a folder for one test (it needs root) and taken down
// when the object goes, lazily where something still holds it. The mount is
// the machine's own: the folder must not be removed before it is taken down.
class ScopedTmpfs {
 public:
  // Mounts a tmpfs at the existing folder `point` with `options` as
  // `mount -o` takes them ("size=64k", "nr_inodes=2"), read-only with
  // `read_only`. Fails with the system's error.
  [[nodiscard]] static Result<ScopedTmpfs> mount(const std::string& point,
                                                 const std::string& options,
                                                 bool read_only = false);
  ScopedTmpfs(ScopedTmpfs&& other) noexcept;
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(ScopedTmpfs&&) = delete;
  ~ScopedTmpfs();

  // Writes a file "fill" until the file system has no room for another
  // byte; a folder, which takes no room there, can still be made.
  void fill() const;

 private:
  explicit ScopedTmpfs(std::string point) : point_(std::move(point)) {}
  std::string point_;  // empty once moved from
};

}  // namespace tessarine::testing
