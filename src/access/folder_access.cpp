#include "access/folder_access.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/log.h"

namespace tessarine::access {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kLogTarget = "tessarine_lib::access";
// A bookmark file larger than this is not read (it counts as empty).
constexpr std::uintmax_t kMaxFileBytes = 4 * 1024 * 1024;

// The content of access-bookmarks.json.
struct Saved {
  bool read_write = false;
  std::optional<std::string> last;
  std::map<std::string, std::vector<std::uint8_t>> bookmarks;  // byte order of paths
};

// The record, or none when the file is missing, unreadable or not this record.
std::optional<Saved> read_saved(const std::filesystem::path& file) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxFileBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  const Json json = Json::parse(text.str(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;

  Saved saved;
  const auto rw = json.find("read_write");
  const auto last = json.find("last");
  const auto marks = json.find("bookmarks");
  if (rw == json.end() || !rw->is_boolean()) return std::nullopt;
  if (last == json.end() || !(last->is_null() || last->is_string())) return std::nullopt;
  if (marks == json.end() || !marks->is_object()) return std::nullopt;
  saved.read_write = rw->get<bool>();
  if (last->is_string()) saved.last = last->get<std::string>();
  for (const auto& [path, bytes] : marks->items()) {
    if (!bytes.is_array()) return std::nullopt;
    std::vector<std::uint8_t>& data = saved.bookmarks[path];
    for (const Json& b : bytes) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return std::nullopt;
      data.push_back(static_cast<std::uint8_t>(b.get<std::uint64_t>()));
    }
  }
  return saved;
}

// Compact JSON, keys read_write, last, bookmarks (paths in byte order),
// written to a new file beside the document and renamed over it.
std::expected<void, std::string> write_saved(const std::filesystem::path& folder,
                                             const Saved& saved) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  Json json = Json::object();
  json["read_write"] = saved.read_write;
  json["last"] = saved.last ? Json(*saved.last) : Json(nullptr);
  Json marks = Json::object();
  for (const auto& [path, bytes] : saved.bookmarks) marks[path] = bytes;
  json["bookmarks"] = std::move(marks);
  const std::string text = json.dump(-1, ' ', false, Json::error_handler_t::replace);

  // A new file of an unpredictable name, created exclusively beside the
  // document and renamed over it once written whole.
  const std::filesystem::path file = folder / kBookmarksFile;
  std::random_device random;
  std::filesystem::path temp = file;
  temp += "." + std::to_string(random()) + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::noreplace);
    if (!out) return std::unexpected("couldn't create " + temp.string());
    out << text;
    out.flush();
    if (!out) {
      out.close();
      std::filesystem::remove(temp, ec);
      return std::unexpected("couldn't write " + temp.string());
    }
  }
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    std::error_code ignored;
    std::filesystem::remove(temp, ignored);
    return std::unexpected(ec.message());
  }
  return {};
}

// Bookmarks are a feature of another platform: none can be resolved here.
std::expected<std::string, std::string> resolve_bookmark(const std::vector<std::uint8_t>&) {
  return std::unexpected(std::string(kBookmarksUnsupported));
}

}  // namespace

std::expected<void, std::string> save_folder_access(bool sandboxed, const DataDir& data_dir,
                                                    std::string_view) {
  if (!sandboxed) return {};
  if (Result<std::filesystem::path> folder = data_dir(); !folder) {
    return std::unexpected(folder.error().chain());
  }
  return std::unexpected(std::string(kBookmarksUnsupported));
}

AccessRestoreReply restore_folder_access(bool sandboxed, const DataDir& data_dir) {
  AccessRestoreReply reply;
  if (!sandboxed) return reply;
  const Result<std::filesystem::path> folder = data_dir();
  if (!folder) return reply;
  std::optional<Saved> saved = read_saved(*folder / kBookmarksFile);
  if (!saved) return reply;

  bool changed = false;
  Saved kept{saved->read_write, std::nullopt, {}};
  for (auto& [path, bytes] : saved->bookmarks) {
    if (std::expected<std::string, std::string> resolved = resolve_bookmark(bytes); !resolved) {
      log::warn(kLogTarget, "saved folder access no longer works: " + resolved.error());
      changed = true;
      continue;
    }
    reply.paths.push_back(path);
    kept.bookmarks.emplace(path, std::move(bytes));
  }
  if (saved->last && kept.bookmarks.contains(*saved->last)) kept.last = saved->last;
  reply.last = kept.last;

  if (changed) {
    if (std::expected<void, std::string> written = write_saved(*folder, kept); !written) {
      log::warn(kLogTarget, "error saving bookmarks: " + written.error());
    }
  }
  return reply;
}

std::string open_full_disk_access(bool sandboxed, const PanelText&) {
  return std::string(sandboxed ? kNotInAppStore : kFullDiskAccessUnsupported);
}

std::string access_restore_json(const AccessRestoreReply& reply) {
  Json json = Json::object();
  json["last"] = reply.last ? Json(*reply.last) : Json(nullptr);
  json["paths"] = reply.paths;
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tessarine::access
