#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>

// What every strict JSON reader over nlohmann's SAX parser shares: the input
// it reads the text through, and the one message of a syntax error.
namespace tessarine {

// The input of the strict JSON readers: the text's bytes as `Base` (a const
// char* or a CountingIterator) gives them, with a tab, line feed or carriage
// return outside strings given as a space. The library keeps every byte read
// since the last string or number for the message of a syntax error and
// writes each control character there through snprintf, as eight bytes:
// megabytes of line feeds before a syntax error took seconds and eight times
// their size. White space outside strings is one token whichever of the four
// it is, so the parse is the same; inside strings a raw control character
// stays and is refused. Header-only; one parse's.
template <class Base>
class JsonInputIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  explicit JsonInputIterator(Base at) : at_(at) {}
  reference operator*() const {
    static constexpr char kSpace = ' ';
    const char& c = *at_;
    return state_ == State::Outside && (c == '\t' || c == '\n' || c == '\r') ? kSpace : c;
  }
  JsonInputIterator& operator++() {
    const char c = *at_;
    if (state_ == State::Escaped) {
      state_ = State::InString;
    } else if (c == '"') {
      state_ = state_ == State::Outside ? State::InString : State::Outside;
    } else if (c == '\\' && state_ == State::InString) {
      state_ = State::Escaped;
    }
    ++at_;
    return *this;
  }
  JsonInputIterator operator++(int) {
    JsonInputIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const JsonInputIterator& a, const JsonInputIterator& b) {
    return a.at_ == b.at_;
  }

 private:
  enum class State { Outside, InString, Escaped };
  Base at_;
  State state_ = State::Outside;
};

// How many bytes of the input a syntax error quotes at most.
inline constexpr std::size_t kQuotedBytes = 24;

// The message of a parse error that nlohmann's parser reported while reading
// `text` (`id` and `what` of its exception, `position` the byte offset it
// gives): "number out of range" for a number beyond a double's range;
// otherwise the library's text without its "[json.exception…] parse error
// at line…: " lead, whose quote of what was read last ("; last read: '…'",
// which can be the whole input) is replaced by at most the last
// kQuotedBytes bytes of the text before `position` (from the start of a
// character, after "..." when more was read before them; control
// characters as <U+00XX>), so the message stays short whatever the input.
// Pure; any thread.
[[nodiscard]] std::string json_parse_error(int id, std::string_view what, std::string_view text,
                                           std::size_t position);

}  // namespace tessarine
