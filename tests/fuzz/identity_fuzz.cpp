// analytics.json: the install identity and the enabled setting.
#include "analytics/identity.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  fuzz::require_round_trip(fuzz::text_of(data, size), analytics::read_identity,
                           analytics::write_identity, "analytics.json reads back what it wrote");
  return 0;
}
