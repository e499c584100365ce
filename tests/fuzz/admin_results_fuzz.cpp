// results.json, as the application reads the administrator child's answer:
// whatever it accepts is written back and read again, and a failure's
// message stays short.
#include "access/admin_files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  auto results = access::read_results(fuzz::text_of(data, size));
  if (!results) {
    fuzz::require_short_failure(size, results.error().chain().size());
    return 0;
  }
  const std::string written = access::write_results(*results);
  auto again = access::read_results(written);
  fuzz::require(again && again->size() == results->size(), "results.json reads back");
  fuzz::require(access::write_results(*again) == written, "results.json writes the same twice");
  return 0;
}
