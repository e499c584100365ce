// paths.json, as the administrator child reads it: whatever it accepts is
// written back and read again to the same paths.
#include "access/admin_files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  auto paths = access::read_paths(fuzz::text_of(data, size));
  if (!paths) return 0;
  auto again = access::read_paths(access::write_paths(*paths));
  fuzz::require(again && *again == *paths, "paths.json reads back what it wrote");
  return 0;
}
