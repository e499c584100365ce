// The measuring mode's command line, which the password prompt shows: any
// arguments (the input split at NUL bytes) are read as exactly the one form
// the window writes, or refused; and any bytes a folder's name holds are
// written in a form that prints as itself and reads back to them.
#include <string>
#include <vector>

#include "access/admin_child.h"
#include "base/printable.h"
#include "base/unicode_classes.h"
#include "base/utf8.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  using fuzz::require;
  const std::string_view input = fuzz::text_of(data, size);
  std::vector<std::string> args;
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(input.find('\0', start), input.size());
    args.emplace_back(input.substr(start, end - start));
    if (end == input.size()) break;
    start = end + 1;
  }
  if (auto parsed = access::parse_child_arguments(args)) {
    auto written = access::write_child_arguments(*parsed);
    require(written.has_value(), "arguments read are within the bounds they are written in");
    require(*written == args, "arguments read are written back as they were");
  }
  for (const PrintableForm form : {PrintableForm::Quoted, PrintableForm::Bare}) {
    const std::string text = printable(input, form);
    require(from_printable(text, form) == input, "a printable form reads back to its bytes");
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      require(byte >= 0x20 && byte != 0x7f, "a printable form holds no control character");
    }
    require(text.find("  ") == std::string::npos, "a printable form holds no run of blanks");
    // What is kept cannot turn the text's direction around, pass for the
    // form's quote or backslash (alone or as two quote halves), draw larger
    // than its place, or stack marks past the bound.
    std::size_t marks = 0;
    bool after_quote_half = false;
    for (std::size_t i = 0; i < text.size();) {
      std::size_t skip = 0;
      const std::size_t length = utf8_sequence_length(text, i, skip);
      require(length > 0, "a printable form is well-formed UTF-8");
      const char32_t c = utf8_decode(text, i, length);
      require(!is_right_to_left(c), "a printable form keeps no right-to-left character");
      require(!looks_like_quote_or_backslash(c), "a printable form keeps no look-alike quote");
      require(!draws_beyond_its_place(c), "a printable form keeps nothing drawn larger than its place");
      if (!is_combining_mark(c)) {
        require(!(after_quote_half && is_quote_half(c)), "a printable form keeps no two quote halves");
        after_quote_half = is_quote_half(c);
      }
      marks = is_combining_mark(c) ? marks + 1 : 0;
      require(marks <= kMaxMarksOnOneCharacter, "a printable form stacks no more marks than the bound");
      i += length;
    }
  }
  return 0;
}
