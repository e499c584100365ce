#include "access/folder_access.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_input.h"
#include "base/log.h"

namespace tessarine::access {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kLogTarget = "tessarine_lib::access";
// A bookmark file larger than this is not read (it counts as empty).
constexpr std::uintmax_t kMaxFileBytes = 4 * 1024 * 1024;

// Reads access-bookmarks.json as nlohmann's parser reads a document into
// a value: of a name repeated in one object the last value counts. Keeps
// the text of the bookmarks in two arenas and a small record per bookmark
// until their order is known, so that reading takes time linear in the
// text (and a sort) and holds a few times the text whatever its shape.
class SavedReader {
 public:
  using Json = nlohmann::json;

  // ---- SAX events
  bool null() { return scalar(Value::Null); }
  bool boolean(bool flag) {
    flag_ = flag;
    return scalar(Value::Boolean);
  }
  bool number_integer(Json::number_integer_t) { return scalar(Value::Other); }
  bool number_unsigned(Json::number_unsigned_t number) {
    number_ = number;
    return scalar(Value::Unsigned);
  }
  bool number_float(Json::number_float_t, const Json::string_t&) { return scalar(Value::Other); }
  bool string(Json::string_t& text) {
    text_ = std::move(text);
    return scalar(Value::String);
  }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool key(Json::string_t& name) {
    if (skip_ > 0) return true;
    if (depth_ == 1) {
      field_ = name == "read_write"  ? Field::ReadWrite
               : name == "last"      ? Field::Last
               : name == "bookmarks" ? Field::Bookmarks
                                     : Field::Unknown;
    } else {
      // A bookmark's path; its bytes follow.
      paths_.append(name);
      marks_.push_back({static_cast<std::uint32_t>(paths_.size() - name.size()),
                        static_cast<std::uint32_t>(paths_.size()), 0, kInvalid});
    }
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  // The record read, or none when the text is not one.
  std::optional<SavedAccess> take() {
    if (!read_write_ || last_ == Last::Wrong || last_ == Last::Missing || !bookmarks_) {
      return std::nullopt;
    }
    // Each path once with its last value, in byte order of the paths.
    std::vector<std::uint32_t> order(marks_.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      const int compared = path(a).compare(path(b));
      return compared != 0 ? compared < 0 : a < b;
    });
    std::size_t kept = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && path(order[i]) == path(order[i + 1])) continue;
      if (marks_[order[i]].bytes_end == kInvalid) return std::nullopt;
      order[kept++] = order[i];
    }
    order.resize(kept);
    SavedAccess saved;
    saved.read_write = *read_write_;
    if (last_ == Last::Text) saved.last = std::move(last_text_);
    saved.bookmarks.reserve(kept);
    for (const std::uint32_t i : order) {
      const Mark& mark = marks_[i];
      saved.bookmarks.emplace_back(std::string(path(i)),
                                   std::vector<std::uint8_t>(bytes_.begin() + mark.bytes_begin,
                                                             bytes_.begin() + mark.bytes_end));
    }
    return saved;
  }

 private:
  enum class Value { Null, Boolean, Unsigned, String, Other };
  enum class Field { None, ReadWrite, Last, Bookmarks, Unknown };
  enum class Last { Missing, Null, Text, Wrong };
  static constexpr std::uint32_t kInvalid = UINT32_MAX;
  // A bookmark: its path in paths_, its bytes in bytes_ (bytes_end
  // kInvalid: its value is no array of bytes).
  struct Mark {
    std::uint32_t path_begin;
    std::uint32_t path_end;
    std::uint32_t bytes_begin;
    std::uint32_t bytes_end;
  };

  std::string_view path(std::uint32_t i) const {
    return std::string_view(paths_).substr(marks_[i].path_begin,
                                           marks_[i].path_end - marks_[i].path_begin);
  }

  // A value at the current place: depth 0 the document, 1 a member of it,
  // 2 a bookmark, 3 one of its bytes.
  bool scalar(Value value) {
    if (skip_ > 0) return true;
    switch (depth_) {
      case 0:
        return false;  // the document is an object
      case 1:
        if (field_ == Field::ReadWrite) {
          read_write_ = value == Value::Boolean ? std::optional<bool>(flag_) : std::nullopt;
        } else if (field_ == Field::Last) {
          last_ = value == Value::Null     ? Last::Null
                  : value == Value::String ? Last::Text
                                           : Last::Wrong;
          if (last_ == Last::Text) last_text_ = std::move(text_);
        } else if (field_ == Field::Bookmarks) {
          bookmarks_ = false;
        }
        return true;
      case 2:
        marks_.back().bytes_end = kInvalid;
        return true;
      default:
        if (value == Value::Unsigned && number_ <= 255 && marks_.back().bytes_end != kInvalid) {
          bytes_.push_back(static_cast<std::uint8_t>(number_));
          marks_.back().bytes_end = static_cast<std::uint32_t>(bytes_.size());
        } else {
          marks_.back().bytes_end = kInvalid;
        }
        return true;
    }
  }

  bool open(bool object) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    switch (depth_) {
      case 0:
        if (!object) return false;
        break;
      case 1:
        if (field_ == Field::Bookmarks && object) {
          // A later "bookmarks" replaces an earlier one.
          bookmarks_ = true;
          marks_.clear();
          paths_.clear();
          bytes_.clear();
          break;
        }
        if (field_ == Field::ReadWrite) read_write_ = std::nullopt;
        if (field_ == Field::Last) last_ = Last::Wrong;
        if (field_ == Field::Bookmarks) bookmarks_ = false;
        skip_ = 1;
        return true;
      case 2:
        if (object) {
          marks_.back().bytes_end = kInvalid;
          skip_ = 1;
          return true;
        }
        marks_.back().bytes_begin = marks_.back().bytes_end =
            static_cast<std::uint32_t>(bytes_.size());
        break;
      default:
        marks_.back().bytes_end = kInvalid;
        skip_ = 1;
        return true;
    }
    ++depth_;
    return true;
  }

  bool close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    --depth_;
    return true;
  }

  int depth_ = 0;
  std::size_t skip_ = 0;  // containers open inside a value not kept
  Field field_ = Field::None;
  bool flag_ = false;
  std::uint64_t number_ = 0;
  std::string text_;
  std::optional<bool> read_write_;
  Last last_ = Last::Missing;
  std::string last_text_;
  bool bookmarks_ = false;
  std::string paths_;
  std::vector<std::uint8_t> bytes_;
  std::vector<Mark> marks_;
};

// The record, or none when the file is missing, unreadable or not this record.
std::optional<SavedAccess> read_saved(const std::filesystem::path& file) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxFileBytes) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size())) ||
      in.peek() != std::char_traits<char>::eof()) {
    return std::nullopt;
  }
  return read_saved_access(text);
}

// Compact JSON, keys read_write, last, bookmarks (paths in byte order),
// written to a new file beside the document and renamed over it.
std::expected<void, std::string> write_saved(const std::filesystem::path& folder,
                                             const SavedAccess& saved) {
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

std::optional<SavedAccess> read_saved_access(std::string_view text) {
  // The arenas count in 32 bits.
  if (text.size() > UINT32_MAX) return std::nullopt;
  SavedReader reader;
  // White space outside strings read as spaces: the parser keeps what it
  // read since the last value for the message of a syntax error, eight bytes
  // for each line feed.
  using Input = JsonInputIterator<const char*>;
  if (!nlohmann::json::sax_parse(Input(text.data()), Input(text.data() + text.size()), &reader)) {
    return std::nullopt;
  }
  return reader.take();
}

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
  std::optional<SavedAccess> saved = read_saved(*folder / kBookmarksFile);
  if (!saved) return reply;

  bool changed = false;
  SavedAccess kept{saved->read_write, std::nullopt, {}};
  for (auto& [path, bytes] : saved->bookmarks) {
    if (std::expected<std::string, std::string> resolved = resolve_bookmark(bytes); !resolved) {
      log::warn(kLogTarget, "saved folder access no longer works: " + resolved.error());
      changed = true;
      continue;
    }
    reply.paths.push_back(path);
    kept.bookmarks.emplace_back(path, std::move(bytes));
  }
  // Kept in the order read: by their paths' bytes.
  if (saved->last &&
      std::ranges::binary_search(kept.bookmarks, *saved->last, {}, [](const auto& mark) {
        return std::string_view(mark.first);
      })) {
    kept.last = saved->last;
  }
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
