// The arguments of ai_insights, as the page's text reaches the command.
#include "ai/records.h"
#include "framework/json.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  auto args = framework::read_json(fuzz::text_of(data, size));
  if (!args) return 0;
  auto request = ai::decode_insights_request(*args);
  if (request && request->path) {
    fuzz::require(request->path->find('\0') == std::string::npos, "no NUL in a request's path");
  }
  return 0;
}
