// paths.json, as the administrator child reads it: whatever it accepts is
// written back and read again to the same paths.
#include "access/admin_files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  fuzz::require_round_trip(fuzz::text_of(data, size), access::read_paths, access::write_paths,
                           "paths.json reads back what it wrote");
  return 0;
}
