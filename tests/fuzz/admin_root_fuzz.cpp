// Root's work on the paths of paths.json, as the administrator child does it
// (access::measure_into_results on the elevated platform, the real file
// system), each identity made one no folder has, so that nothing is walked:
// every distinct record is answered with its reason, in order, in a
// results.json that reads back; the reading and the answers hold at most 20
// times the text. Grown (growth.h), up to the most the child reads: the time
// per MiB stays flat from 64 KiB up, whatever the shape (one path of many
// components, many records of one path, colliding identities, paths that
// lead nowhere).
#include <algorithm>
#include <set>
#include <tuple>

#include "access/admin_child.h"
#include "access/admin_files.h"
#include "fuzz_support.h"
#include "growth.h"

namespace {

using namespace tessarine;

// A device number no system gives (dev_t holds 32 bits of major and minor
// numbers on Linux): a request carrying it names no folder.
constexpr std::uint64_t kNoDevice = std::uint64_t{1} << 63;

void answer_within_heap(std::string_view text) {
  static const std::shared_ptr<fs::Platform> platform = fs::make_elevated_platform();
  const fuzz::HeapMeter meter;
  auto folders = access::read_paths(text);
  if (!folders) return;
  for (fs::AdminRequest& folder : *folders) {
    if (folder.device != 0 || folder.inode != 0 || folder.mount_id != 0) folder.device |= kNoDevice;
  }
  const std::string results = access::measure_into_results(*folders, platform);
  meter.require_within(text.size(), "root's answers hold at most 20 times the paths' text");
  auto read = access::read_results(results, folders->size());
  fuzz::require(read.has_value(), "root's answers read back");
  // One answer per distinct record, in order, none of them measured.
  std::set<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::string>> seen;
  std::size_t next = 0;
  for (const fs::AdminRequest& folder : *folders) {
    const bool identified = folder.device != 0 || folder.inode != 0 || folder.mount_id != 0;
    if (!seen.emplace(folder.device, folder.inode, folder.mount_id,
                      identified ? std::string() : folder.path)
             .second) {
      continue;
    }
    fuzz::require(next < read->size() && (*read)[next].path == folder.path,
                  "each distinct record is answered, in order");
    fuzz::require(!(*read)[next].tree && !(*read)[next].reason.empty(),
                  "a record that names no folder is answered with its reason");
    ++next;
  }
  fuzz::require(next == read->size(), "each distinct record is answered once");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  answer_within_heap(text);
  if (const auto grown = fuzz::grown_of(text); grown && fuzz::grown_limit() > 0) {
    fuzz::require_linear(*grown, std::min(fuzz::grown_limit(), access::kMaxPathsBytes),
                         answer_within_heap, "root's work takes time in proportion to the paths' text");
  }
  return 0;
}
