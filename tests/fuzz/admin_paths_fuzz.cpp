// paths.json, as the administrator child reads it: whatever it accepts is
// written back and read again to the same paths, a failure's message stays
// short, and the reading holds at most 20 times the text.
#include "access/admin_files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  const std::string_view text = fuzz::text_of(data, size);
  {
    const fuzz::HeapMeter meter;
    auto read = access::read_paths(text);
    meter.require_within(size, "reading paths.json holds at most 20 times its text");
    if (!read) fuzz::require_short_failure(size, read.error().chain().size());
  }
  fuzz::require_round_trip(text, access::read_paths, access::write_paths,
                           "paths.json reads back what it wrote");
  return 0;
}
