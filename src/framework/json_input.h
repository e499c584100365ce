#pragma once

#include <cstddef>
#include <iterator>

// The input of the strict JSON readers, for nlohmann's SAX parser: the text's
// bytes as `Base` (a const char* or a CountingIterator) gives them, with a
// tab, line feed or carriage return outside strings given as a space. The
// library keeps every byte read since the last string or number for the
// message of a syntax error and writes each control character there through
// snprintf: megabytes of line feeds before a syntax error took seconds. White
// space outside strings is one token whichever of the four it is, so the
// parse is the same; inside strings a raw control character stays and is
// refused. Header-only; one parse's.
namespace tessarine::framework {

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

}  // namespace tessarine::framework
