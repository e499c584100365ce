// ai-answers-v1.json, read at start-up: an accepted cache is written and read
// back to the same entries.
#include "ai/answer_cache.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  fuzz::require_round_trip(fuzz::text_of(data, size), ai::parse_answer_cache,
                           ai::answer_file_text, "the answer cache reads back what it wrote");
  return 0;
}
