// access-bookmarks.json, as the window reads the folders it saved access
// to: it reads what reading the whole document as a value would (the last
// of a repeated name counting), and holds at most 20 times the text while
// it reads, whatever the shape (many names, many bytes, one name repeated).
#include <algorithm>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "access/folder_access.h"
#include "fuzz_support.h"

namespace {

using Json = nlohmann::json;
using tessarine::access::SavedAccess;

// The record as the whole document read into a value gives it.
std::optional<SavedAccess> from_value(std::string_view text) {
  const Json json = Json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto rw = json.find("read_write");
  const auto last = json.find("last");
  const auto marks = json.find("bookmarks");
  if (rw == json.end() || !rw->is_boolean()) return std::nullopt;
  if (last == json.end() || !(last->is_null() || last->is_string())) return std::nullopt;
  if (marks == json.end() || !marks->is_object()) return std::nullopt;
  SavedAccess saved;
  saved.read_write = rw->get<bool>();
  if (last->is_string()) saved.last = last->get<std::string>();
  for (const auto& [path, bytes] : marks->items()) {  // in byte order of the paths
    if (!bytes.is_array()) return std::nullopt;
    std::vector<std::uint8_t> data;
    for (const Json& b : bytes) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::nullopt;
      data.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
    saved.bookmarks.emplace_back(path, std::move(data));
  }
  return saved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  const std::string_view text = fuzz::text_of(data, size);
  std::optional<SavedAccess> read;
  {
    const fuzz::HeapMeter meter;
    read = access::read_saved_access(text);
    meter.require_within(size, "reading access-bookmarks.json holds at most 20 times its text");
  }
  const std::optional<SavedAccess> want = from_value(text);
  fuzz::require(read.has_value() == want.has_value(), "the record is read as the whole value gives it");
  if (!read) return 0;
  fuzz::require(read->read_write == want->read_write && read->last == want->last &&
                    read->bookmarks == want->bookmarks,
                "the record is read as the whole value gives it");
  return 0;
}
