// ai-answers-v1.json, read at start-up: an accepted cache is written and read
// back to the same entries, and the strict reader (framework::read_json)
// accepts it too, but for what the cache alone allows: a key given twice in
// the top object (its later entry counts), an integer beyond 64 bits inside
// a member an entry skips, and a value that takes more memory than one
// entry may.
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "ai/answer_cache.h"
#include "ai/provider/answers.h"
#include "framework/json.h"
#include "fuzz_support.h"

namespace {

using tessarine::framework::Json;

// Whether the top object of a well-formed text names a member twice.
struct TopNames : nlohmann::json_sax<Json> {
  std::size_t depth = 0;
  std::set<std::string> names;
  bool repeated = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    ++depth;
    return true;
  }
  bool key(string_t& name) override {
    if (depth == 1) repeated = repeated || !names.insert(name).second;
    return true;
  }
  bool end_object() override {
    --depth;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth;
    return true;
  }
  bool end_array() override {
    --depth;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  const std::string_view text = fuzz::text_of(data, size);
  fuzz::require_round_trip(text, ai::parse_answer_cache, ai::answer_file_text,
                           "the answer cache reads back what it wrote");
  if (!ai::parse_answer_cache(text)) return 0;
  auto strict = framework::read_json(text);
  if (strict) return 0;
  const std::string& why = strict.error().message();
  if (why.starts_with("integer beyond 64 bits") || why.starts_with("the value needs more than")) {
    return 0;
  }
  TopNames top;
  fuzz::require(Json::sax_parse(text, &top, Json::input_format_t::json, /*strict=*/true) &&
                    top.repeated && why.starts_with("duplicate field \""),
                "the answer cache accepts only what the strict reader does");
  return 0;
}
