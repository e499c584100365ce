// paths.json, as the administrator child reads it: whatever it accepts is
// written back and read again to the same paths, a failure's message stays
// short, and the reading holds at most 20 times the text. Grown (growth.h),
// up to the most the child reads: its time per MiB stays flat from 64 KiB
// up, whatever the shape (many records, long paths of many components).
#include <algorithm>

#include "access/admin_files.h"
#include "fuzz_support.h"
#include "growth.h"

namespace {

using namespace tessarine;

void read_within_heap(std::string_view text) {
  const fuzz::HeapMeter meter;
  auto read = access::read_paths(text);
  meter.require_within(text.size(), "reading paths.json holds at most 20 times its text");
  if (!read) fuzz::require_short_failure(text.size(), read.error().chain().size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  read_within_heap(text);
  fuzz::require_round_trip(text, access::read_paths, access::write_paths,
                           "paths.json reads back what it wrote");
  if (const auto grown = fuzz::grown_of(text); grown && fuzz::grown_limit() > 0) {
    fuzz::require_linear(*grown, std::min(fuzz::grown_limit(), access::kMaxPathsBytes),
                         read_within_heap, "reading paths.json takes time in proportion to its text");
  }
  return 0;
}
