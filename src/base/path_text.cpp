#include "base/path_text.h"

#include "base/utf8.h"

namespace tessarine {
namespace {

// The block's characters are EE BE 80..BF (bytes 0x80..0xBF) and EE BF 80..BF
// (bytes 0xC0..0xFF) in UTF-8.
constexpr unsigned char kBlockLead = 0xEE;

// True when the well-formed three-byte sequence at `s[i]` is a character of
// the block.
bool in_block(std::string_view s, std::size_t i) {
  if (static_cast<unsigned char>(s[i]) != kBlockLead) return false;
  const auto second = static_cast<unsigned char>(s[i + 1]);
  return second == 0xBE || second == 0xBF;
}

void append_raw_byte(std::string& out, unsigned char byte) {
  append_utf8(out, kRawByteFirst - 0x80 + byte);
}

}  // namespace

bool is_own_path_text(std::string_view native) {
  std::size_t i = 0;
  while (i < native.size()) {
    if (static_cast<unsigned char>(native[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t skip = 0;
    const std::size_t len = utf8_sequence_length(native, i, skip);
    if (len == 0 || (len == 3 && in_block(native, i))) return false;
    i += len;
  }
  return true;
}

std::string path_text(std::string_view native) {
  if (is_own_path_text(native)) return std::string(native);
  std::string out;
  out.reserve(native.size() + native.size() / 2);
  std::size_t i = 0;
  while (i < native.size()) {
    const auto b = static_cast<unsigned char>(native[i]);
    if (b < 0x80) {
      out += native[i++];
      continue;
    }
    std::size_t skip = 0;
    const std::size_t len = utf8_sequence_length(native, i, skip);
    if (len == 0) {
      // One byte at a time: the next one may start a well-formed sequence.
      append_raw_byte(out, b);
      ++i;
    } else if (len == 3 && in_block(native, i)) {
      for (std::size_t k = 0; k < 3; ++k) {
        append_raw_byte(out, static_cast<unsigned char>(native[i + k]));
      }
      i += 3;
    } else {
      out.append(native, i, len);
      i += len;
    }
  }
  return out;
}

std::optional<std::string> native_path(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool raw_bytes = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == 0) return std::nullopt;
    if (b < 0x80) {
      out += text[i++];
      continue;
    }
    std::size_t skip = 0;
    const std::size_t len = utf8_sequence_length(text, i, skip);
    if (len == 0) return std::nullopt;
    if (len == 3 && in_block(text, i)) {
      const auto last = static_cast<unsigned char>(text[i + 2]);
      const unsigned char high = static_cast<unsigned char>(text[i + 1]) == 0xBE ? 0x80 : 0xC0;
      out += static_cast<char>(high | (last & 0x3F));
      raw_bytes = true;
    } else {
      out.append(text, i, len);
    }
    i += len;
  }
  // Bytes written as block characters must be ones path_text writes so.
  if (raw_bytes && path_text(out) != text) return std::nullopt;
  return out;
}

}  // namespace tessarine
