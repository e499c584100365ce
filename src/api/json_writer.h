#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A small streaming JSON writer for the replies that are written on every
// poll: keys come out in the order they are written, numbers as plain
// decimals. Strings are written as valid UTF-8: each ill-formed sequence
// becomes U+FFFD (paths and names go through path() instead, which keeps
// their bytes), and U+2028/U+2029 are escaped so the text can go into a
// script unchanged.
namespace tessarine::api {

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD (one per
// maximal ill-formed subpart).
[[nodiscard]] std::string valid_utf8(std::string_view text);

class JsonWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();

  // An object key; the next call writes its value.
  JsonWriter& key(std::string_view name);

  void value(std::string_view text);
  // A native path or name in its text form (base/path_text.h): the reply's
  // reader gets back exactly these bytes from native_path.
  void path(std::string_view native);
  void value(const char* text) { value(std::string_view(text)); }
  void value(std::uint64_t number);
  void value(std::int64_t number);
  void value(std::int32_t number) { value(static_cast<std::int64_t>(number)); }
  void value(bool flag);
  void null();

  template <class T>
  void value(const std::optional<T>& maybe) {
    if (maybe) {
      value(*maybe);
    } else {
      null();
    }
  }

  [[nodiscard]] const std::string& text() const { return out_; }
  [[nodiscard]] std::string take() { return std::move(out_); }
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

 private:
  void separate();

  std::string out_;
  bool need_comma_ = false;
};

}  // namespace tessarine::api
