// updates.json: the last check and the dismissed version.
#include "fuzz_support.h"
#include "updates/updates.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  auto settings = updates::parse_update_settings(fuzz::text_of(data, size));
  if (!settings) return 0;
  auto again = updates::parse_update_settings(updates::write_update_settings(*settings));
  fuzz::require(again && *again == *settings, "updates.json reads back what it wrote");
  return 0;
}
