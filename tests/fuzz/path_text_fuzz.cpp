// The text form of paths, as the page's strings reach every command that
// takes a path: any bytes read as text either name one native path, whose
// text form is the input again, or none; and any bytes taken as a native
// path have a text form that reads back to them.
#include "base/path_text.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  using fuzz::require;
  const std::string_view input = fuzz::text_of(data, size);
  if (const std::optional<std::string> native = native_path(input)) {
    require(path_text(*native) == input, "a text form read back is written the same");
  }
  if (input.find('\0') == std::string_view::npos) {
    const std::string text = path_text(input);
    require(native_path(text) == input, "a native path's text form reads back to its bytes");
    require(is_own_path_text(input) == (text == input), "only its own text form is unchanged");
  }
  return 0;
}
