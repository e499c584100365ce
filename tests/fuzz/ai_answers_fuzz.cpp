// The AI backend's answers: the body as read_json reads it, then each
// decoder of a result.
#include "ai/provider/answers.h"
#include "framework/json.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  auto body = framework::read_json(fuzz::text_of(data, size));
  if (!body) return 0;
  const framework::Json& value = body->is_object() && body->contains("result") ? (*body)["result"]
                                                                              : *body;
  (void)ai::decode_explain_envelope(value);
  (void)ai::decode_review_envelope(value);
  (void)ai::decode_ranked(value);
  (void)ai::decode_answer(value);
  (void)ai::decode_cached(value);
  return 0;
}
