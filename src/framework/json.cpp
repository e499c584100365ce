#include "framework/json.h"

#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text_position.h"

namespace tessarine::framework {

namespace {

// The SAX handler of read_json: builds the value tree with one frame per open
// array or object (nesting costs heap, not stack), appends members without
// the ordered map's linear search, and refuses a repeated member name and
// nesting beyond the limit.
class StrictBuilder {
 public:
  StrictBuilder(std::size_t max_depth, const char* const* reached, const char* begin)
      : max_depth_(max_depth), reached_(reached), begin_(begin) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool value) { return put(Json(value)); }
  bool number_integer(Json::number_integer_t value) {
    // The parser gives only numbers written with a minus sign here, so 0 is
    // "-0": a floating-point number, as it is in JavaScript.
    return put(value == 0 ? Json(-0.0) : Json(value));
  }
  bool number_unsigned(Json::number_unsigned_t value) { return put(Json(value)); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(Json(value)); }
  bool string(Json::string_t& value) { return put(Json(std::move(value))); }
  bool binary(Json::binary_t&) { return refuse("unexpected binary value"); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(Json::string_t& name);
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex);

  Json take() { return std::move(root_); }
  [[nodiscard]] const std::string& error() const { return error_; }
  [[nodiscard]] std::size_t error_at() const { return error_at_; }

 private:
  // Objects of up to this many members look a name up among them; larger
  // ones keep a sorted set of their names.
  static constexpr std::size_t kScannedMembers = 16;

  struct Frame {
    Json* value;
    std::string key;             // object: the name of the member that comes next
    std::set<std::string> names;  // object beyond kScannedMembers: every name
  };

  bool put(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      return true;
    }
    Frame& top = frames_.back();
    if (top.value->is_object()) {
      auto& members = top.value->get_ref<Json::object_t&>();
      members.Json::object_t::Container::emplace_back(std::move(top.key), std::move(value));
    } else {
      top.value->get_ref<Json::array_t&>().push_back(std::move(value));
    }
    return true;
  }
  Json* last_put() {
    if (frames_.empty()) return &root_;
    Json& top = *frames_.back().value;
    if (top.is_object()) return &top.get_ref<Json::object_t&>().back().second;
    return &top.get_ref<Json::array_t&>().back();
  }
  bool open(Json container) {
    if (frames_.size() >= max_depth_) {
      return refuse("nested more than " + std::to_string(max_depth_) + " deep");
    }
    put(std::move(container));
    frames_.push_back(Frame{last_put(), {}, {}});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }
  bool refuse(std::string message) {
    error_ = std::move(message);
    error_at_ = static_cast<std::size_t>(*reached_ - begin_);
    return false;
  }

  std::size_t max_depth_;
  const char* const* reached_;
  const char* begin_;
  Json root_;
  std::vector<Frame> frames_;
  std::string error_;
  std::size_t error_at_ = 0;
};

bool StrictBuilder::key(Json::string_t& name) {
  Frame& top = frames_.back();
  const auto& members = top.value->get_ref<const Json::object_t&>();
  bool repeated = false;
  if (members.size() < kScannedMembers) {
    for (const auto& member : members) repeated = repeated || member.first == name;
  } else {
    if (top.names.empty()) {
      for (const auto& member : members) top.names.insert(member.first);
    }
    repeated = !top.names.insert(name).second;
  }
  if (repeated) return refuse("duplicate field `" + name + "`");
  top.key = std::move(name);
  return true;
}

bool StrictBuilder::parse_error(std::size_t position, const std::string&,
                                const nlohmann::detail::exception& ex) {
  constexpr int kNumberOverflow = 406;  // out_of_range.406: beyond a double's range
  if (ex.id == kNumberOverflow) {
    error_ = "number out of range";
  } else {
    // "[json.exception.parse_error.101] parse error at line 1, column 3: <what>"
    const std::string what = ex.what();
    const std::size_t colon = what.find(": ");
    error_ = colon == std::string::npos ? what : what.substr(colon + 2);
  }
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

Result<Json> read_json(std::string_view text, std::size_t max_depth) {
  // The library would skip a byte-order mark by itself.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  const char* reached = text.data();
  const char* ignored = nullptr;
  StrictBuilder builder(max_depth, &reached, text.data());
  bool ok = false;
  try {
    ok = Json::sax_parse(CountingIterator(text.data(), &reached),
                         CountingIterator(text.data() + text.size(), &ignored), &builder,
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
