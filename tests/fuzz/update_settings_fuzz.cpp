// updates.json: the last check and the dismissed version.
#include "fuzz_support.h"
#include "updates/updates.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  fuzz::require_round_trip(fuzz::text_of(data, size), updates::parse_update_settings,
                           updates::write_update_settings, "updates.json reads back what it wrote");
  return 0;
}
