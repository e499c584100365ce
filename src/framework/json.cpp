#include "framework/json.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json_input.h"
#include "base/keyed_hash.h"
#include "base/text_position.h"

namespace tessarine::framework {

namespace {

// Objects of up to this many members look a name up among them; larger ones
// keep a NameIndex of their names.
constexpr std::size_t kScannedMembers = 16;

// The bytes libstdc++ keeps inside a std::string; a longer one asks the
// allocator for its size and a terminating NUL.
constexpr std::size_t kInlineString = 15;

std::size_t string_heap(std::size_t size) { return size > kInlineString ? size + 1 : 0; }

}  // namespace

std::string duplicate_field(std::string_view name) {
  return "duplicate field " + tessarine::quoted(name);
}

std::uint32_t NameIndex::tag_of(std::string_view name) {
  return static_cast<std::uint32_t>(keyed_hash(name) >> 32);
}

void NameIndex::grow() {
  std::vector<std::uint64_t> old = std::exchange(
      slots_, std::vector<std::uint64_t>(std::max(kFirstSlots, 2 * slots_.size()), 0));
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t slot : old) {
    if (slot == 0) continue;
    std::size_t at = static_cast<std::uint32_t>(slot >> 32) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

struct JsonBuilder::Frame {
  bool object = false;
  bool unique_names = false;
  std::size_t start = 0;  // where its elements or members begin on their stack
  std::string key;        // object: the next member's name
  NameIndex names;        // unique_names beyond kScannedMembers: their places
};

// Members are moved into their object, never copied.
static_assert(std::is_nothrow_move_constructible_v<std::pair<std::string, Json>>);

JsonBuilder::JsonBuilder(std::size_t max_depth, std::size_t enclosing, std::size_t max_bytes)
    : max_depth_(max_depth), enclosing_(enclosing), max_bytes_(max_bytes) {}
JsonBuilder::JsonBuilder(JsonBuilder&&) noexcept = default;
JsonBuilder& JsonBuilder::operator=(JsonBuilder&&) noexcept = default;
JsonBuilder::~JsonBuilder() = default;

bool JsonBuilder::value(Json v) {
  const std::size_t own = v.is_string()
                              ? sizeof(Json::string_t) +
                                    string_heap(v.get_ref<const Json::string_t&>().size())
                              : 0;
  return charge(own) && put(std::move(v));
}

bool JsonBuilder::charge(std::size_t bytes) {
  // The place the value takes: a member of an object, with its name, or an
  // element of an array (or the root).
  if (!frames_.empty() && frames_.back().object) {
    bytes += sizeof(Json::object_t::value_type) + string_heap(frames_.back().key.size());
  } else {
    bytes += sizeof(Json);
  }
  return keep(bytes);
}

bool JsonBuilder::keep(std::size_t bytes) {
  if (bytes > max_bytes_ - std::min(bytes_, max_bytes_)) {
    return refuse("the value needs more than " + std::to_string(max_bytes_) +
                  " bytes of memory");
  }
  bytes_ += bytes;
  return true;
}

bool JsonBuilder::put(Json v) {
  if (frames_.empty()) {
    root_ = std::move(v);
    return true;
  }
  Frame& top = frames_.back();
  if (top.object) {
    members_.emplace_back(std::move(top.key), std::move(v));
  } else {
    elements_.push_back(std::move(v));
  }
  return true;
}

bool JsonBuilder::open_array() { return open(/*object=*/false, /*unique_names=*/false); }

bool JsonBuilder::open_object(bool unique_names) { return open(/*object=*/true, unique_names); }

bool JsonBuilder::open(bool object, bool unique_names) {
  if (enclosing_ + frames_.size() >= max_depth_) {
    return refuse("nested more than " + std::to_string(max_depth_) + " deep");
  }
  if (!charge(object ? sizeof(Json::object_t) : sizeof(Json::array_t))) return false;
  Frame& frame = frames_.emplace_back();
  frame.object = object;
  frame.unique_names = unique_names;
  frame.start = object ? members_.size() : elements_.size();
  return true;
}

bool JsonBuilder::name(std::string key) {
  Frame& top = frames_.back();
  if (top.unique_names) {
    bool repeated = false;
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(top.start);
    const std::size_t count = members_.size() - top.start;
    if (count < kScannedMembers) {
      for (auto member = first; member != members_.end(); ++member) {
        repeated = repeated || member->first == key;
      }
    } else {
      // The members before this name are all in place: a value's own
      // members leave the stack when it closes.
      const auto name_at = [&](std::size_t place) -> const std::string& {
        return first[static_cast<std::ptrdiff_t>(place)].first;
      };
      // The index is counted as it grows, and goes with its frame.
      const auto room = [&] { return keep(top.names.bytes_after_add() - top.names.bytes()); };
      if (top.names.size() == 0) {
        for (std::size_t place = 0; place < count; ++place) {
          if (!room()) return false;
          (void)top.names.add(name_at(place), name_at);
        }
      }
      if (!room()) return false;
      repeated = !top.names.add(key, name_at);
    }
    if (repeated) return refuse(duplicate_field(key));
  }
  top.key = std::move(key);
  return true;
}

void JsonBuilder::close() {
  Frame& top = frames_.back();
  const auto start = static_cast<std::ptrdiff_t>(top.start);
  Json closed;
  if (top.object) {
    closed = Json::object();
    auto& members = closed.get_ref<Json::object_t&>();
    // Reserved whole, so the members (which the ordered map holds with
    // const names, and so would copy on growth) are moved in once.
    members.reserve(members_.size() - top.start);
    for (auto member = members_.begin() + start; member != members_.end(); ++member) {
      members.Json::object_t::Container::emplace_back(std::move(member->first),
                                                        std::move(member->second));
    }
    members_.erase(members_.begin() + start, members_.end());
  } else {
    closed = Json::array();
    auto& elements = closed.get_ref<Json::array_t&>();
    elements.reserve(elements_.size() - top.start);
    std::move(elements_.begin() + start, elements_.end(), std::back_inserter(elements));
    elements_.erase(elements_.begin() + start, elements_.end());
  }
  bytes_ -= top.names.bytes();  // the index goes with its frame
  frames_.pop_back();
  put(std::move(closed));
}

std::size_t JsonBuilder::depth() const { return frames_.size(); }

bool JsonBuilder::innermost_is_object() const { return frames_.back().object; }

std::size_t JsonBuilder::innermost_size() const {
  const Frame& top = frames_.back();
  return (top.object ? members_.size() : elements_.size()) - top.start;
}

Json JsonBuilder::take() {
  frames_.clear();
  elements_.clear();
  members_.clear();
  bytes_ = 0;
  return std::exchange(root_, Json());
}

bool JsonBuilder::refuse(std::string message) {
  error_ = std::move(message);
  return false;
}

JsonSkipper::JsonSkipper(std::size_t max_depth, std::size_t enclosing)
    : max_depth_(max_depth), enclosing_(enclosing) {}

bool JsonSkipper::open_array() {
  if (enclosing_ + frames_.size() >= max_depth_) {
    return refuse("nested more than " + std::to_string(max_depth_) + " deep");
  }
  frames_.emplace_back();
  return true;
}

bool JsonSkipper::open_object() {
  if (!open_array()) return false;
  frames_.back().object = true;
  return true;
}

bool JsonSkipper::name(std::string_view key) {
  Frame& top = frames_.back();
  bool repeated = false;
  if (top.names.size() < kScannedMembers) {
    for (const std::string& seen : top.names) repeated = repeated || seen == key;
  } else {
    const auto name_at = [&](std::size_t place) -> const std::string& { return top.names[place]; };
    if (top.index.size() == 0) {
      for (std::size_t place = 0; place < top.names.size(); ++place) {
        (void)top.index.add(top.names[place], name_at);
      }
    }
    repeated = !top.index.add(key, name_at);
  }
  if (repeated) return refuse(duplicate_field(key));
  top.names.emplace_back(key);
  return true;
}

void JsonSkipper::close() { frames_.pop_back(); }

bool JsonSkipper::refuse(std::string message) {
  error_ = std::move(message);
  return false;
}

bool is_integer_token(std::string_view token) {
  return !token.empty() && token.find_first_of(".eE") == std::string_view::npos;
}

namespace {

// The SAX handler of read_json: a JsonBuilder that knows where reading
// stopped when it refuses an event.
class StrictBuilder {
 public:
  StrictBuilder(std::size_t max_depth, WideIntegers wide, const char* const* reached,
                std::string_view text)
      : builder_(max_depth, 0, json_memory_limit(text.size())),
        wide_(wide),
        reached_(reached),
        text_(text) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) {
    // The parser gives only numbers written with a minus sign here, so 0 is
    // "-0": a floating-point number, as it is in JavaScript.
    return put(value == 0 ? Json(-0.0) : Json(value));
  }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t& token) {
    // The parser reads an integer beyond 64 bits as floating point.
    if (wide_ == WideIntegers::Refused && is_integer_token(token)) {
      refuse("integer beyond 64 bits");
      // The parser has read one byte past the number, unless the text ended.
      const char last = text_[error_at_ - 1];
      if (last < '0' || last > '9') --error_at_;
      return false;
    }
    return put(Json(value));
  }
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return refuse("unexpected binary value"); }
  bool start_object(std::size_t) { return checked(builder_.open_object()); }
  bool start_array(std::size_t) { return checked(builder_.open_array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& name) { return checked(builder_.name(std::move(name))); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex);

  Json take() { return builder_.take(); }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] std::size_t error_at() const { return error_at_; }

 private:
  bool put(Json value) { return checked(builder_.value(std::move(value))); }
  bool close() {
    builder_.close();
    return true;
  }
  bool checked(bool ok) { return ok || refuse(builder_.error()); }
  bool refuse(std::string message) {
    error_ = std::move(message);
    error_at_ = static_cast<std::size_t>(*reached_ - text_.data());
    return false;
  }

  JsonBuilder builder_;
  WideIntegers wide_;
  const char* const* reached_;
  std::string_view text_;
  std::string error_;
  std::size_t error_at_ = 0;
};

bool StrictBuilder::parse_error(std::size_t position, const std::string&,
                                const nlohmann::detail::exception& ex) {
  error_ = json_parse_error(ex.id, ex.what(), text_, position);
  error_at_ = position;
  return false;
}

// Where the next raw U+2028 or U+2029 (E2 80 A8/A9) starts at or after `from`.
std::size_t next_line_separator(std::string_view text, std::size_t from) {
  for (std::size_t i = text.find('\xE2', from); i != std::string_view::npos;
       i = text.find('\xE2', i + 1)) {
    if (i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      return i;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::string script_json(const Json& value) {
  return script_safe(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

bool holds_raw_line_separator(std::string_view text) {
  return next_line_separator(text, 0) != std::string_view::npos;
}

std::string script_safe(std::string text) {
  std::size_t at = next_line_separator(text, 0);
  if (at == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t done = 0;
  for (; at != std::string::npos; at = next_line_separator(text, done)) {
    out.append(text, done, at - done);
    out += static_cast<unsigned char>(text[at + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
    done = at + 3;
  }
  out.append(text, done);
  return out;
}

Result<Json> read_json(std::string_view text, std::size_t max_depth, WideIntegers wide) {
  // The library would skip a byte-order mark by itself.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  const char* reached = text.data();
  const char* ignored = nullptr;
  StrictBuilder builder(max_depth, wide, &reached, text);
  bool ok = false;
  try {
    using Input = JsonInputIterator<CountingIterator>;
    ok = Json::sax_parse(Input(CountingIterator(text.data(), &reached)),
                         Input(CountingIterator(text.data() + text.size(), &ignored)), &builder,
                         Json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
  } catch (const Json::exception& error) {
    return fail(std::string(error.what()));
  }
  if (!ok) {
    const std::string what = builder.error().empty() ? "invalid JSON" : builder.error();
    return fail(what + " at " + text_position(text, builder.error_at()));
  }
  // The library ends its input at a NUL byte; one inside the value fails
  // above, so any left lies after it.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return fail("trailing characters at " + text_position(text, nul + 1));
  }
  return builder.take();
}

}  // namespace tessarine::framework
