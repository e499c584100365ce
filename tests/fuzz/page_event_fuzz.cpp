// An analytics event from the page: the framework's reading of the text,
// then the event reader; an accepted event is written and read again.
#include "analytics/event.h"
#include "framework/json.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  auto value = framework::read_json(fuzz::text_of(data, size));
  if (!value) return 0;
  auto event = analytics::read_event(*value);
  if (!event) return 0;
  const framework::Json written = analytics::event_to_value(*event);
  auto again = analytics::read_event(written);
  fuzz::require(again && analytics::event_to_value(*again) == written,
                "an accepted event reads back as written");
  return 0;
}
