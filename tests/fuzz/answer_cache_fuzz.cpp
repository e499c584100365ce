// ai-answers-v1.json, read at start-up: an accepted cache is written and read
// back to the same entries.
#include "ai/answer_cache.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  auto cache = ai::parse_answer_cache(fuzz::text_of(data, size));
  if (!cache) return 0;
  auto again = ai::parse_answer_cache(ai::answer_file_text(*cache));
  fuzz::require(again && *again == *cache, "the answer cache reads back what it wrote");
  return 0;
}
