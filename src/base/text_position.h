#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

// Where a reader stopped in a text, for the strict readers' failure
// messages: an input iterator that records how far it has been advanced (so
// a SAX handler that refuses an event knows the place), and the place as
// "line L column C". Header-only; any thread.
namespace tessarine {

class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // `reached` gets one past the last byte read after every advance.
  CountingIterator(const char* at, const char** reached) : at_(at), reached_(reached) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    *reached_ = at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    return a.at_ == b.at_;
  }

 private:
  const char* at_;
  const char** reached_;
};

// "line L column C" for the byte offset `offset` of `text`: C counts the
// bytes of that line before `offset` (so the bytes read, when `offset` is
// one past the last byte read).
inline std::string text_position(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = text.find('\n'); i < offset; i = text.find('\n', i + 1)) {
    ++line;
    line_start = i + 1;
  }
  return "line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

}  // namespace tessarine
