#pragma once

#include <optional>
#include <string>
#include <string_view>

// The text form of native paths and names. A native name is bytes (on
// Windows the platform layer's UTF-8 of the UTF-16 name, an unpaired
// surrogate kept in its three-byte form); the page, the replies and the JSON
// files the program keeps carry text. The text form keeps every well-formed
// UTF-8 sequence as it is and writes each byte that is not part of one as one
// character of the private-use block U+EF80..U+EFFF: byte 0x80 + k becomes
// U+EF80 + k. A name that holds a character of that block itself has each of
// that character's three bytes written the same way, so no two native paths
// share a text form.
//
// ASCII is never changed, so the separators, joins and prefix tests the page
// does on the text agree with the same operations on the bytes, and a path
// that is valid UTF-8 without characters of the block is its own text form.
// Pure functions, any thread.
namespace tessarine {

// The first character of the block: byte b (0x80..0xFF) is U+EF00 + b.
inline constexpr char32_t kRawByteFirst = 0xEF80;

// True when `native` is its own text form: valid UTF-8 without a character
// of the block.
[[nodiscard]] bool is_own_path_text(std::string_view native);

// The text form of `native`: valid UTF-8.
[[nodiscard]] std::string path_text(std::string_view native);

// The native bytes whose text form `text` is; none when `text` is not valid
// UTF-8, holds a NUL character (no native name does), or holds characters of
// the block that path_text would not have written (bytes that together are
// valid UTF-8 outside the block), so that every path has one text form only.
[[nodiscard]] std::optional<std::string> native_path(std::string_view text);

}  // namespace tessarine
