#include "framework/invoke_envelope.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace tessarine::framework {
namespace {

constexpr std::size_t kMaxIdText = 64;
// The digits of the widest integer id, 18446744073709551615.
constexpr std::size_t kMaxIdDigits = 20;

// Reads tokens from the front of the text; every read fails (false) at the
// end of the text or at anything it does not expect.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  void skip_space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  bool take(char c) {
    skip_space();
    if (at_ >= text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  [[nodiscard]] bool next_is(char c) {
    skip_space();
    return at_ < text_.size() && text_[at_] == c;
  }
  // A string of printable ASCII without escapes, at most `limit` bytes.
  std::optional<std::string_view> plain_string(std::size_t limit) {
    if (!take('"')) return std::nullopt;
    const std::size_t start = at_;
    while (at_ < text_.size() && at_ - start <= limit) {
      const char c = text_[at_];
      if (c == '"') return text_.substr(start, at_++ - start);
      if (c == '\\' || c < 0x20 || c > 0x7E) return std::nullopt;
      ++at_;
    }
    return std::nullopt;
  }
  // An integer as JSON writes one: -?(0|[1-9][0-9]*), within 64 bits.
  std::optional<Json> integer() {
    skip_space();
    const std::size_t start = at_;
    const bool negative = at_ < text_.size() && text_[at_] == '-';
    if (negative) ++at_;
    const std::size_t digits = at_;
    while (at_ < text_.size() && at_ - digits <= kMaxIdDigits && text_[at_] >= '0' &&
           text_[at_] <= '9') {
      ++at_;
    }
    const std::size_t count = at_ - digits;
    if (count == 0 || count > kMaxIdDigits || (count > 1 && text_[digits] == '0')) {
      return std::nullopt;
    }
    // A fraction or an exponent makes it no integer.
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E')) {
      return std::nullopt;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    if (negative) {
      std::int64_t value = 0;
      if (std::from_chars(first, last, value).ec != std::errc()) return std::nullopt;
      return Json(value);
    }
    std::uint64_t value = 0;
    if (std::from_chars(first, last, value).ec != std::errc()) return std::nullopt;
    return Json(value);
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<Json> leading_invoke_id(std::string_view text) {
  // A byte-order mark makes the text no JSON, but says nothing against the
  // members after it.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Cursor in(text);
  if (!in.take('{')) return std::nullopt;
  bool kind = false;
  std::optional<Json> id;
  for (int member = 0; member < 2; ++member) {
    if (member == 1 && !in.take(',')) return std::nullopt;
    const std::optional<std::string_view> name = in.plain_string(4);
    if (!name || !in.take(':')) return std::nullopt;
    if (*name == "kind" && !kind) {
      if (in.plain_string(6) != std::string_view("invoke")) return std::nullopt;
      kind = true;
    } else if (*name == "id" && !id) {
      if (in.next_is('"')) {
        const std::optional<std::string_view> given = in.plain_string(kMaxIdText);
        if (!given) return std::nullopt;
        id = Json(std::string(*given));
      } else {
        id = in.integer();
        if (!id) return std::nullopt;
      }
    } else {
      return std::nullopt;
    }
  }
  if (!in.next_is(',') && !in.next_is('}')) return std::nullopt;
  return id;
}

}  // namespace tessarine::framework
