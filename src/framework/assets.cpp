/*
 * Answers page requests from a table of brotli-compressed assets held in memory. serve_asset turns
 * the request path into a key, tries a few candidates in order through AssetTable::get, and takes
 * the first that decompresses. The content type is then judged from the decompressed bytes first
 * and the candidate's extension second. The table is sorted once, in its constructor, and lookups
 * depend on that order.
 */
#include "framework/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

#include "base/log.h"
#include "framework/texts.h"

namespace tessarine::framework {
namespace {

constexpr std::string_view kLogTarget = "tessarine_lib::framework::assets";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with_bytes(std::span<const std::uint8_t> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

// Looks only after the last slash, so a dot in a folder name does not count: "/v1.2/readme" has no
// extension.
std::string_view extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

}  // namespace

AssetTable::AssetTable(std::vector<AssetEntry> entries, std::vector<std::string> script_hashes)
    : entries_(std::move(entries)), script_hashes_(std::move(script_hashes)) {
  // The binary search in find needs this order. Paths should be unique, since std::sort does not
  // keep equal ones in a fixed order.
  std::sort(entries_.begin(), entries_.end(),
            [](const AssetEntry& a, const AssetEntry& b) { return a.path < b.path; });
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.path < k; });
  // lower_bound may stop at a later neighbour of an absent key, hence the equality check.
  if (it == entries_.end() || it->path != key) return nullptr;
  return &*it;
}

// Decompresses afresh on each call; an unknown key and a corrupt stream both give nullopt.
std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const AssetEntry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return brotli_decompress(entry->brotli);
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  // Straight into the result, first sized for text's usual ratio and doubled
  // when that is not enough: every page of a buffer written for the first
  // time costs a fault, so the bytes are neither staged elsewhere nor moved
  // from buffer to buffer as it grows in small steps.
  std::vector<std::uint8_t> out(std::max<std::size_t>(stream.size() * 4, 4096));
  std::size_t written = 0;
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // Resizing can move the buffer, so next_out is worked out again from written on each pass. The
    // 4096 floor keeps the doubling from sticking at zero for an empty stream; a 1000-byte stream
    // starts at 4096 and grows to 8192.
    if (written == out.size()) out.resize(out.size() * 2);
    std::size_t available_out = out.size() - written;
    std::uint8_t* next_out = out.data() + written;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    written = static_cast<std::size_t>(next_out - out.data());
  }
  BrotliDecoderDestroyInstance(state);
  // Anything but a complete stream that used up every input byte is corrupt.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie within the text: "%41" becomes "A", while a cut-off "%4" or a non-hex
    // "%zz" is kept as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string content_type_for(std::string_view path, std::span<const std::uint8_t> bytes) {
  struct Magic {
    std::string_view bytes;
    std::string_view type;
  };
  // Signatures win over the extension, so PNG bytes under a .jpg name are still image/png. A
  // signature holding a zero byte would be cut short here, as each view is built from a C string.
  static constexpr std::array<Magic, 8> kMagic{{
      {"\x89PNG\r\n\x1a\n", "image/png"},
      {"\xff\xd8\xff", "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"wOF2", "font/woff2"},
      {"wOFF", "font/woff"},
      {"%PDF-", "application/pdf"},
      {"\x1a\x45\xdf\xa3", "video/webm"},
  }};
  for (const Magic& m : kMagic) {
    if (starts_with_bytes(bytes, m.bytes)) return std::string(m.type);
  }
  // A length that varies sits between RIFF and WEBP, so one plain prefix cannot match; 12 is
  // offset 8 plus the 4 bytes compared.
  if (bytes.size() >= 12 && starts_with_bytes(bytes, "RIFF") &&
      std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
    return "image/webp";
  }

  struct Extension {
    std::string_view ext;
    std::string_view type;
  };
  static constexpr std::array<Extension, 16> kExtensions{{
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"ico", "image/x-icon"},
      {"woff2", "font/woff2"},
      {"woff", "font/woff"},
      {"txt", "text/plain"},
      {"mp4", "video/mp4"},
      {"wasm", "application/wasm"},
  }};
  std::string ext(extension_of(path));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const Extension& e : kExtensions) {
    if (ext == e.ext) return std::string(e.type);
  }
  return "application/octet-stream";
}

Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path) {
  std::string_view trimmed = request_path;
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string path = percent_decode(trimmed);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  const std::string key = "/" + path;
  // For "/docs/" the tries are /docs, /docs.html, /docs/index.html, then /index.html. Through the
  // last one an unknown path gets the start page, so NotFound is left for a table whose index page
  // is absent or corrupt.
  const std::array<std::string, 4> tries{key, key + ".html", key + "/index.html", "/index.html"};
  for (const std::string& candidate : tries) {
    if (auto bytes = table.get(candidate)) {
      ServedAsset served;
      // The extension comes from the candidate, not the request, so "/docs" found as /docs.html
      // can count as text/html. This must run before the bytes are moved out below.
      served.mime_type = content_type_for(candidate, *bytes);
      served.key = candidate;
      served.bytes = std::move(*bytes);
      return served;
    }
  }
  std::string message = texts::asset_not_found(path);
  log::error(kLogTarget, message);
  return fail(std::move(message), Errc::NotFound);
}

}  // namespace tessarine::framework
