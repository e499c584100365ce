#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// The front end's files, compiled into the program as Brotli streams, and the
// rules by which a page request finds one of them. Pure code: no toolkit, no
// file system; safe to use from any thread (the table is immutable).
namespace tessarine::framework {

// One embedded file: its request path (always starting with "/") and its
// bytes as one Brotli stream with nothing before or after it.
struct AssetEntry {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
};

// The table the build generates from a folder of built assets. Entries are
// sorted by path (byte order) so that a lookup is a binary search; every path
// appears once. `script_hashes` holds one content-security-policy source
// ("'sha256-<base64>'") per script file of the folder, computed when the
// program was built.
class AssetTable {
 public:
  AssetTable() = default;
  AssetTable(std::vector<AssetEntry> entries, std::vector<std::string> script_hashes);

  // The entries in stored (path) order.
  [[nodiscard]] std::span<const AssetEntry> entries() const { return entries_; }

  // The entry stored under exactly `key` (byte comparison), or null.
  [[nodiscard]] const AssetEntry* find(std::string_view key) const;

  // The decompressed bytes under `key`: none when there is no such entry or
  // its stream does not decompress (a corrupt stream counts as a miss).
  // Nothing is cached: every call decompresses again.
  [[nodiscard]] std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // The hashes that apply to every page; no page has hashes of its own.
  [[nodiscard]] const std::vector<std::string>& script_hashes() const { return script_hashes_; }

 private:
  std::vector<AssetEntry> entries_;
  std::vector<std::string> script_hashes_;
};

// A Brotli stream decompressed in full, or none when it is malformed, cut
// short or followed by other bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> brotli_decompress(
    std::span<const std::uint8_t> stream);

// What serving a page request yields: the bytes and their content type.
struct ServedAsset {
  std::string key;  // the table path that answered, e.g. "/index.html"
  std::vector<std::uint8_t> bytes;
  std::string mime_type;
};

// Serves the request path of a page request (the URL's path, without query or
// fragment) from the table:
//   1. one trailing "/" is dropped; 2. percent escapes are decoded;
//   3. an empty path becomes "index.html", otherwise one leading "/" is
//      dropped; 4. the key is "/" + path; 5. the key, the key + ".html", the
//      key + "/index.html" and finally "/index.html" are tried in order.
// No hit: the error "asset not found: " + the decoded path (logged as an error
// under the target tessarine_lib::framework::assets).
[[nodiscard]] Result<ServedAsset> serve_asset(const AssetTable& table,
                                              std::string_view request_path);

// Percent-decodes `text`: "%XY" with two hex digits becomes that byte; a "%"
// not followed by two hex digits stays as it is.
[[nodiscard]] std::string percent_decode(std::string_view text);

// The content type of a served file: from the bytes' signature where they have
// a well-known one (PNG, JPEG, GIF, WebP, WOFF, WOFF2, PDF), else from the
// path's extension, else "application/octet-stream".
[[nodiscard]] std::string content_type_for(std::string_view path,
                                           std::span<const std::uint8_t> bytes);

}  // namespace tessarine::framework
