/*
 * Writing creates the folder first and then swaps the file in; reading turns the exclusive size
 * limit into the largest size still accepted.
 */
#include "ai/files.h"

#include <utility>

#include "fs/files.h"

namespace tessarine::ai {
namespace stdfs = std::filesystem;

Result<void> replace_file(const stdfs::path& file, std::string_view bytes) {
  if (!file.parent_path().empty()) {
    if (auto made = fs::create_folders(file.parent_path()); !made) return made;
  }
  return fs::replace_file(file, bytes);
}

std::optional<std::string> read_small_file(const stdfs::path& file, std::uintmax_t limit) {
  // The subtraction below would wrap around at zero, and no size is below zero anyway.
  if (limit == 0) return std::nullopt;
  auto text = fs::read_small_file(file, static_cast<std::size_t>(limit - 1));
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace tessarine::ai
