// analytics.json: the install identity and the enabled setting.
#include "analytics/identity.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  auto identity = analytics::read_identity(fuzz::text_of(data, size));
  if (!identity) return 0;
  auto again = analytics::read_identity(analytics::write_identity(*identity));
  fuzz::require(again && *again == *identity, "analytics.json reads back what it wrote");
  return 0;
}
