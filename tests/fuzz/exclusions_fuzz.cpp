// excluded-suggestions.json under both path rules: what is kept is valid,
// at most 5000 entries.
#include "ai/exclusions.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  const std::string_view text = fuzz::text_of(data, size);
  for (auto rules : {fs::path::Rules::Posix, fs::path::Rules::Windows}) {
    const ai::PathSet kept = ai::read_exclusions_document(text, rules);
    fuzz::require(kept.size() <= ai::kMaxExclusions, "at most 5000 exclusions");
    for (const std::string& path : kept) {
      fuzz::require(ai::is_valid_exclusion(path, rules), "only valid exclusions are kept");
    }
  }
  return 0;
}
