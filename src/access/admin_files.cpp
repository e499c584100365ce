#include "access/admin_files.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "api/json_writer.h"
#include "base/json_input.h"
#include "base/keyed_hash.h"
#include "base/path_text.h"
#include "base/text_position.h"
#include "fs/path.h"

namespace tessarine::access {

namespace {

using Json = nlohmann::json;
using fs::AdminRequest;
using fs::AdminTree;
using fs::Measured;

// The words of Measured::reason, as results.json spells them.
constexpr std::string_view kReasons[] = {fs::kReasonLink, fs::kReasonMissing, fs::kReasonRefused,
                                         fs::kReasonChanged, fs::kReasonFailed};

// ---------------------------------------------------------------- writing

void write_tree(api::JsonWriter& out, const AdminTree& root) {
  // Depth-first with an explicit stack, so a deep tree needs no deep recursion.
  struct Open {
    const AdminTree* node;
    std::size_t next_child;
  };
  std::vector<Open> open;
  auto begin = [&](const AdminTree& node) {
    out.begin_object();
    out.key("name").path(node.name);
    out.key("self_size").value(node.self_size);
    out.key("unreadable").value(node.unreadable);
    out.key("privacy_protected").value(node.privacy_protected);
    out.key("is_file").value(node.is_file);
    out.key("file_count").value(node.file_count);
    out.key("inode").value(node.inode);
    if (!node.linked.empty()) {
      // [device, inode, size, counted] per linked file; absent when none.
      out.key("linked").begin_array();
      for (const AdminTree::LinkedName& link : node.linked) {
        out.begin_array();
        out.value(link.device);
        out.value(link.inode);
        out.value(link.size);
        out.value(link.counted);
        out.end_array();
      }
      out.end_array();
    }
    if (!node.unreported.empty()) {
      // [device, inode, size] per file of unknown link count the node
      // counted; absent when none (always where listings report link counts).
      out.key("unreported").begin_array();
      for (const AdminTree::UnreportedFile& file : node.unreported) {
        out.begin_array();
        out.value(file.device);
        out.value(file.inode);
        out.value(file.size);
        out.end_array();
      }
      out.end_array();
    }
    // A folder's own entry bytes, which its parent counted; absent when 0.
    if (node.entry_bytes != 0) out.key("entry_bytes").value(node.entry_bytes);
    out.key("children");
    out.begin_array();
    open.push_back({&node, 0});
  };
  begin(root);
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next_child < top.node->children.size()) {
      const AdminTree& child = top.node->children[top.next_child++];
      begin(child);
    } else {
      out.end_array();
      out.end_object();
      open.pop_back();
    }
  }
}

void write_record(api::JsonWriter& out, const Measured& measured) {
  out.begin_object();
  out.key("path").path(measured.path);
  out.key("size").value(measured.size);
  out.key("tree");
  if (measured.tree) {
    write_tree(out, *measured.tree);
  } else {
    out.null();
  }
  if (!measured.reason.empty()) out.key("reason").value(measured.reason);
  out.end_object();
}

// ---------------------------------------------------------------- reading

// A scalar JSON value as the handler receives it.
struct Scalar {
  enum class Kind { Null, Boolean, Unsigned, Negative, Float, String } kind = Kind::Null;
  bool flag = false;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  std::string text;  // the string, or a float's token
};

// How a value that is not what was expected is named in "invalid type" messages.
std::string unexpected(const Scalar& value) {
  switch (value.kind) {
    case Scalar::Kind::Null: return "null";
    case Scalar::Kind::Boolean: return value.flag ? "boolean `true`" : "boolean `false`";
    case Scalar::Kind::Unsigned: return "integer `" + std::to_string(value.unsigned_value) + "`";
    case Scalar::Kind::Negative: return "integer `" + std::to_string(value.negative_value) + "`";
    case Scalar::Kind::Float: return "floating point `" + value.text + "`";
    case Scalar::Kind::String: return "string " + tessarine::quoted(value.text);
  }
  return "value";
}

// What a position in a document accepts.
enum class Want {
  Document,       // the top-level array
  PathRec,        // an element of paths.json: [path, device, inode, mount id]
  PathText,       // the path of a paths.json record
  MeasuredRec,    // an element of results.json
  Text,           // a string field
  Number,         // a u64 field
  OptionalSize,   // u64 or null
  Flag,           // a boolean field
  Reason,         // Measured's optional `reason`: one of kReasons
  OptionalTree,   // AdminTree or null
  TreeRec,        // an element of `children`
  Children,       // the `children` array
  Linked,         // the optional `linked` array
  LinkedRec,      // an element of `linked`: [device, inode, size, counted]
  Unreported,     // the optional `unreported` array
  UnreportedRec,  // an element of `unreported`: [device, inode, size]
  Skipped,        // the value of an unknown key
  TooMany,        // an element after the last field of a record in array form
};

const char* expected_name(Want want) {
  switch (want) {
    case Want::Document:
    case Want::PathRec:
    case Want::Children:
    case Want::Linked:
    case Want::LinkedRec:
    case Want::Unreported:
    case Want::UnreportedRec: return "a sequence";
    case Want::PathText:
    case Want::Text: return "a string";
    case Want::MeasuredRec: return "struct Measured";
    case Want::Number:
    case Want::OptionalSize: return "u64";
    case Want::Flag: return "a boolean";
    case Want::Reason: return "a reason";
    case Want::OptionalTree:
    case Want::TreeRec: return "struct AdminTree";
    case Want::Skipped:
    case Want::TooMany: return "";
  }
  return "";
}

constexpr const char* kMeasuredKeys[] = {"path", "size", "tree", "reason"};
constexpr const char* kTreeKeys[] = {"name",    "self_size",   "unreadable", "privacy_protected",
                                     "is_file", "file_count",  "inode",      "children",
                                     "linked",  "entry_bytes", "unreported"};
constexpr int kMeasuredFields = 4;  // "reason" optional
constexpr int kPathFields = 4;      // path, device, inode, mount id
constexpr int kTreeFields = 8;          // required; the optional ones follow
constexpr int kOptionalTreeFields = 3;  // "linked", "entry_bytes", "unreported"

Want measured_field(int field) {
  switch (field) {
    case 0: return Want::Text;
    case 1: return Want::OptionalSize;
    case 2: return Want::OptionalTree;
    case 3: return Want::Reason;
    default: return Want::TooMany;
  }
}

Want tree_field(int field) {
  switch (field) {
    case 0: return Want::Text;
    case 1:
    case 5:
    case 6: return Want::Number;
    case 2:
    case 3:
    case 4: return Want::Flag;
    case 7: return Want::Children;
    case 8: return Want::Linked;
    case 9: return Want::Number;
    case 10: return Want::Unreported;
    default: return Want::TooMany;
  }
}

// The names of the objects open inside a skipped value, so that a name
// repeated in one of them is refused as a known key repeated is. Costs a few
// words per open container and per name: the names of an object are kept
// until it closes, and looked up by their keyed_hash (base/keyed_hash.h)
// only once it has two.
class SkippedKeys {
 public:
  SkippedKeys() = default;
  // The index refers to this object.
  SkippedKeys(const SkippedKeys&) = delete;
  SkippedKeys& operator=(const SkippedKeys&) = delete;

  // A container opens inside the skipped value.
  void open(bool object) {
    is_object_.push_back(object);
    if (object) firsts_.push_back(ends_.size());
  }
  // The innermost container closes: an object's names go with it.
  void close() {
    const bool object = is_object_.back();
    is_object_.pop_back();
    if (!object) return;
    const std::size_t first = firsts_.back();
    // Taken out while the object is still open: a name's hash counts the
    // objects open around it.
    if (ends_.size() - first >= 2) {
      for (std::size_t i = first; i < ends_.size(); ++i) index_.erase(i);
    }
    firsts_.pop_back();
    text_.resize(first == 0 ? 0 : ends_[first - 1]);
    ends_.resize(first);
  }
  // A name of the innermost object; false when that object had it already.
  bool add(std::string_view name) {
    const std::size_t first = firsts_.back();
    text_.append(name);
    ends_.push_back(text_.size());
    const std::size_t count = ends_.size() - first;
    if (count < 2) return true;
    if (count == 2) (void)index_.insert(first);
    return index_.insert(ends_.size() - 1).second;
  }

 private:
  std::string_view name(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(begin, ends_[i] - begin);
  }
  // The object of a name: how many objects were open when it was added.
  std::size_t object_of(std::size_t i) const {
    return static_cast<std::size_t>(
        std::upper_bound(firsts_.begin(), firsts_.end(), i) - firsts_.begin());
  }
  struct Hash {
    const SkippedKeys* keys;
    std::size_t operator()(std::size_t i) const {
      return KeyedHash()(keys->name(i)) ^ (keys->object_of(i) * 0x9E3779B97F4A7C15ULL);
    }
  };
  struct Equal {
    const SkippedKeys* keys;
    bool operator()(std::size_t a, std::size_t b) const {
      return keys->name(a) == keys->name(b) && keys->object_of(a) == keys->object_of(b);
    }
  };

  std::vector<bool> is_object_;     // per open container, innermost last
  std::vector<std::size_t> firsts_;  // per open object: its first name's index
  std::string text_;                 // the names, one after another
  std::vector<std::size_t> ends_;    // where each name ends in text_
  // The names of the objects that have two or more.
  std::unordered_set<std::size_t, Hash, Equal> index_{0, Hash{this}, Equal{this}};
};

// The SAX handler of both readers. It keeps one small frame per open array
// or object, so nesting costs heap, not stack; the records being read are
// kept beside them, one per open record (a tree node per open node, at most
// one Measured and one linked or unreported file), so a level of nesting
// costs little more than the record it reads.
class Reader {
 public:
  enum class Format { Paths, Results };

  Reader(Format format, std::string_view text, std::size_t max_records)
      : format_(format), text_(text), max_records_(max_records) {}

  // Parses the whole text.
  Result<void> run() {
    reached_ = text_.data();
    if (text_.starts_with("\xEF\xBB\xBF")) {
      // The parser would skip a byte-order mark; these files never have one.
      return fail("expected value at line 1 column 1");
    }
    const char* end_at = text_.data() + text_.size();
    const char* ignored = nullptr;
    bool ok = false;
    try {
      using Input = JsonInputIterator<CountingIterator>;
      ok = Json::sax_parse(Input(CountingIterator(text_.data(), &reached_)),
                           Input(CountingIterator(end_at, &ignored)), this,
                           Json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
    } catch (const Json::exception& error) {
      return fail(std::string(error.what()));
    }
    if (ok) {
      // The parser ends its input at a NUL byte; one inside the array fails
      // above, so any left lies after it.
      const std::size_t nul = text_.find('\0');
      if (nul == std::string_view::npos) return {};
      return fail("trailing characters at " + where(nul + 1));
    }
    if (error_.empty()) error_ = "invalid JSON";
    return fail(error_ + " at " + where(error_at_));
  }

  // The paths read, in blocks that never move what they hold (see take_all).
  std::deque<AdminRequest> paths;
  // The results read, in blocks that never move what they hold: no spare
  // room doubles them while they grow (see take_all).
  std::deque<Measured> results;

  // ---- SAX events
  bool null() { return scalar(Scalar{}); }
  bool boolean(bool flag) {
    Scalar value;
    value.kind = Scalar::Kind::Boolean;
    value.flag = flag;
    return scalar(std::move(value));
  }
  bool number_integer(Json::number_integer_t number) {
    Scalar value;
    if (number == 0) {
      // Only numbers written with a minus sign come here: "-0" is the
      // floating-point -0.0, never an unsigned integer.
      value.kind = Scalar::Kind::Float;
      value.text = "-0.0";
    } else {
      value.kind = Scalar::Kind::Negative;
      value.negative_value = number;
    }
    return number_scalar(std::move(value));
  }
  bool number_unsigned(Json::number_unsigned_t number) {
    Scalar value;
    value.kind = Scalar::Kind::Unsigned;
    value.unsigned_value = number;
    return number_scalar(std::move(value));
  }
  bool number_float(Json::number_float_t, const Json::string_t& token) {
    Scalar value;
    value.kind = Scalar::Kind::Float;
    value.text = token;
    return number_scalar(std::move(value));
  }
  bool string(Json::string_t& text) {
    Scalar value;
    value.kind = Scalar::Kind::String;
    value.text = std::move(text);
    return scalar(std::move(value));
  }
  bool binary(Json::binary_t&) { return refuse("invalid type: byte array"); }
  bool start_object(std::size_t) { return open(/*object=*/true); }
  bool start_array(std::size_t) { return open(/*object=*/false); }
  bool key(Json::string_t& name);
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex);

 private:
  enum class Kind {
    Paths, PathRec, Results, MeasuredObject, MeasuredArray, TreeObject, TreeArray, Children, Linked,
    LinkedRec, Unreported, UnreportedRec, Skip
  };

  struct Frame {
    Kind kind;
    int field = -1;          // object: the pending key's field (-1 unknown); array form: next index
    unsigned seen = 0;       // object: fields seen, one bit each
    std::size_t skip = 0;    // Skip: open containers still to close
    // An object's unknown keys seen so far; made at the first.
    std::unique_ptr<KeyedSet<std::string>> unknown;
  };

  [[nodiscard]] Want want() const;
  bool scalar(Scalar value);
  bool number_scalar(Scalar value);
  bool open(bool object);
  bool close();
  bool store(Frame& frame, Scalar value);
  // Whether the current field of `frame` is a size in bytes.
  static bool holds_size(const Frame& frame);
  bool refuse(std::string message);
  bool wrong_type(const std::string& what, Want want) {
    return refuse("invalid type: " + what + ", expected " + expected_name(want));
  }
  void after_value();
  [[nodiscard]] std::string where(std::size_t offset) const;

  Format format_;
  std::string_view text_;
  std::size_t max_records_;
  const char* reached_ = nullptr;  // one past the last byte the parser read
  std::vector<Frame> frames_;
  // The records being read: the open Measured (records never nest), the
  // open tree nodes, innermost last, and the open linked or unreported file.
  Measured measured_;
  std::vector<AdminTree> trees_;
  AdminTree::LinkedName link_;
  AdminTree::UnreportedFile unreported_;
  AdminRequest request_;
  SkippedKeys skipped_keys_;
  bool done_ = false;              // the top-level array has been closed
  std::size_t done_at_ = 0;        // offset just past it
  std::string error_;
  std::size_t error_at_ = 0;
  bool number_back_ = false;       // the parser read one byte past the number
};

std::string Reader::where(std::size_t offset) const { return text_position(text_, offset); }

bool Reader::refuse(std::string message) {
  error_ = std::move(message);
  error_at_ = static_cast<std::size_t>(reached_ - text_.data());
  if (number_back_ && error_at_ > 0) {
    const char last = text_[error_at_ - 1];
    if (last < '0' || last > '9') --error_at_;  // the parser looked one byte ahead
  }
  return false;
}

Want Reader::want() const {
  if (frames_.empty()) return Want::Document;
  const Frame& top = frames_.back();
  switch (top.kind) {
    case Kind::Paths: return Want::PathRec;
    case Kind::PathRec:
      return top.field == 0 ? Want::PathText : top.field < kPathFields ? Want::Number : Want::TooMany;
    case Kind::Results: return Want::MeasuredRec;
    case Kind::MeasuredObject: return top.field < 0 ? Want::Skipped : measured_field(top.field);
    case Kind::MeasuredArray: return measured_field(top.field);
    case Kind::TreeObject: return top.field < 0 ? Want::Skipped : tree_field(top.field);
    case Kind::TreeArray: return tree_field(top.field);
    case Kind::Children: return Want::TreeRec;
    case Kind::Linked: return Want::LinkedRec;
    case Kind::LinkedRec:
      return top.field < 3 ? Want::Number : top.field == 3 ? Want::Flag : Want::TooMany;
    case Kind::Unreported: return Want::UnreportedRec;
    case Kind::UnreportedRec: return top.field < 3 ? Want::Number : Want::TooMany;
    case Kind::Skip: return Want::Skipped;
  }
  return Want::Skipped;
}

bool Reader::number_scalar(Scalar value) {
  number_back_ = true;
  const bool ok = scalar(std::move(value));
  number_back_ = false;
  return ok;
}

bool Reader::scalar(Scalar value) {
  const Want wanted = want();
  switch (wanted) {
    case Want::Skipped:
      after_value();
      return true;
    case Want::TooMany: return refuse("trailing characters");
    case Want::OptionalSize:
    case Want::OptionalTree:
      if (value.kind == Scalar::Kind::Null) {
        after_value();
        return true;
      }
      break;
    default: break;
  }
  const bool text = value.kind == Scalar::Kind::String;
  const bool number = value.kind == Scalar::Kind::Unsigned;
  const bool flag = value.kind == Scalar::Kind::Boolean;
  if (wanted == Want::Reason) {
    if (!text) return wrong_type(unexpected(value), wanted);
    if (std::find(std::begin(kReasons), std::end(kReasons), value.text) == std::end(kReasons)) {
      return refuse("invalid value: " + unexpected(value) + ", expected a reason");
    }
    measured_.reason = std::move(value.text);
    after_value();
    return true;
  }
  if (text && (wanted == Want::PathText || wanted == Want::Text)) {
    // Every string of both documents is a path or a name in its text form.
    if (value.text.find('\0') != std::string::npos) {
      // A NUL would end the path at the system's interface.
      return refuse("invalid value: " + unexpected(value) + ", expected a string without NUL");
    }
    std::optional<std::string> native = native_path(value.text);
    if (!native) {
      return refuse("invalid value: " + unexpected(value) + ", expected a path's text form");
    }
    value.text = std::move(*native);
  }
  switch (wanted) {
    case Want::PathText:
    case Want::Text:
      if (!text) return wrong_type(unexpected(value), wanted);
      break;
    case Want::Number:
    case Want::OptionalSize:
      if (value.kind == Scalar::Kind::Negative) {
        return refuse("invalid value: " + unexpected(value) + ", expected u64");
      }
      if (!number) return wrong_type(unexpected(value), wanted);
      break;
    case Want::Flag:
      if (!flag) return wrong_type(unexpected(value), wanted);
      break;
    default: return wrong_type(unexpected(value), wanted);
  }
  if (number && holds_size(frames_.back()) && value.unsigned_value > kMaxSizeBytes) {
    return refuse("invalid value: " + unexpected(value) + ", expected a size of at most " +
                  std::to_string(kMaxSizeBytes) + " bytes");
  }
  if (!store(frames_.back(), std::move(value))) return false;
  after_value();
  return true;
}

bool Reader::holds_size(const Frame& frame) {
  switch (frame.kind) {
    case Kind::MeasuredObject:
    case Kind::MeasuredArray: return frame.field == 1;
    case Kind::TreeObject:
    case Kind::TreeArray: return frame.field == 1 || frame.field == 9;
    case Kind::LinkedRec:
    case Kind::UnreportedRec: return frame.field == 2;
    default: return false;
  }
}

bool Reader::store(Frame& frame, Scalar value) {
  if (frame.kind == Kind::PathRec) {
    if (frame.field == 0) request_.path = std::move(value.text);
    if (frame.field == 1) request_.device = value.unsigned_value;
    if (frame.field == 2) request_.inode = value.unsigned_value;
    if (frame.field == 3) request_.mount_id = value.unsigned_value;
    return true;
  }
  if (frame.kind == Kind::MeasuredObject || frame.kind == Kind::MeasuredArray) {
    if (frame.field == 0) measured_.path = std::move(value.text);
    if (frame.field == 1) measured_.size = value.unsigned_value;
    return true;
  }
  if (frame.kind == Kind::LinkedRec) {
    if (frame.field == 0) link_.device = value.unsigned_value;
    if (frame.field == 1) link_.inode = value.unsigned_value;
    if (frame.field == 2) link_.size = value.unsigned_value;
    if (frame.field == 3) link_.counted = value.flag;
    return true;
  }
  if (frame.kind == Kind::UnreportedRec) {
    if (frame.field == 0) unreported_.device = value.unsigned_value;
    if (frame.field == 1) unreported_.inode = value.unsigned_value;
    if (frame.field == 2) unreported_.size = value.unsigned_value;
    return true;
  }
  AdminTree& tree = trees_.back();
  switch (frame.field) {
    case 0: tree.name = std::move(value.text); break;
    case 1: tree.self_size = value.unsigned_value; break;
    case 2: tree.unreadable = value.flag; break;
    case 3: tree.privacy_protected = value.flag; break;
    case 4: tree.is_file = value.flag; break;
    case 5: tree.file_count = value.unsigned_value; break;
    case 6: tree.inode = value.unsigned_value; break;
    case 9: tree.entry_bytes = value.unsigned_value; break;
    default: break;
  }
  return true;
}

// A value of the top frame's current field has been read: an object waits for
// its next key, a record in array form moves to its next field.
void Reader::after_value() {
  if (frames_.empty()) return;
  Frame& top = frames_.back();
  switch (top.kind) {
    case Kind::MeasuredObject:
    case Kind::TreeObject: top.field = -1; break;
    case Kind::MeasuredArray:
    case Kind::TreeArray:
    case Kind::PathRec:
    case Kind::LinkedRec:
    case Kind::UnreportedRec: ++top.field; break;
    default: break;
  }
}

bool Reader::open(bool object) {
  if (done_) return refuse("trailing characters");
  const Want wanted = want();
  Frame frame{};
  switch (wanted) {
    case Want::Skipped:
      skipped_keys_.open(object);
      if (!frames_.empty() && frames_.back().kind == Kind::Skip) {
        ++frames_.back().skip;
        return true;
      }
      frame.kind = Kind::Skip;
      frame.skip = 1;
      break;
    case Want::TooMany: return refuse("trailing characters");
    case Want::Document:
      if (object) return wrong_type("map", wanted);
      frame.kind = format_ == Format::Paths ? Kind::Paths : Kind::Results;
      break;
    case Want::Children:
      if (object) return wrong_type("map", wanted);
      frame.kind = Kind::Children;
      break;
    case Want::PathRec:
      if (object) return wrong_type("map", wanted);
      frame.kind = Kind::PathRec;
      frame.field = 0;
      request_ = {};
      break;
    case Want::Linked:
    case Want::LinkedRec:
      if (object) return wrong_type("map", wanted);
      frame.kind = wanted == Want::Linked ? Kind::Linked : Kind::LinkedRec;
      frame.field = 0;
      link_ = {};
      break;
    case Want::Unreported:
    case Want::UnreportedRec:
      if (object) return wrong_type("map", wanted);
      frame.kind = wanted == Want::Unreported ? Kind::Unreported : Kind::UnreportedRec;
      frame.field = 0;
      unreported_ = {};
      break;
    case Want::MeasuredRec:
      frame.kind = object ? Kind::MeasuredObject : Kind::MeasuredArray;
      frame.field = object ? -1 : 0;
      measured_ = {};
      break;
    case Want::OptionalTree:
    case Want::TreeRec:
      frame.kind = object ? Kind::TreeObject : Kind::TreeArray;
      frame.field = object ? -1 : 0;
      trees_.emplace_back();
      break;
    default: return wrong_type(object ? "map" : "sequence", wanted);
  }
  frames_.push_back(std::move(frame));
  return true;
}

bool Reader::key(Json::string_t& name) {
  Frame& top = frames_.back();
  if (top.kind == Kind::Skip) {
    // Names inside a skipped value are held to the rule of known ones.
    if (!skipped_keys_.add(name)) return refuse("duplicate field " + tessarine::quoted(name));
    return true;
  }
  const bool measured = top.kind == Kind::MeasuredObject;
  const int count = measured ? kMeasuredFields : kTreeFields + kOptionalTreeFields;
  const char* const* keys = measured ? kMeasuredKeys : kTreeKeys;
  top.field = -1;
  for (int i = 0; i < count; ++i) {
    if (name == keys[i]) {
      if ((top.seen & (1U << i)) != 0) {
        return refuse("duplicate field " + tessarine::quoted(name));
      }
      top.seen |= 1U << i;
      top.field = i;
      return true;
    }
  }
  // An unknown key is skipped, but only once: a repeated one is refused as
  // a known one is.
  if (!top.unknown) top.unknown = std::make_unique<KeyedSet<std::string>>();
  if (!top.unknown->insert(name).second) {
    return refuse("duplicate field " + tessarine::quoted(name));
  }
  return true;
}

bool Reader::close() {
  Frame& top = frames_.back();
  switch (top.kind) {
    case Kind::Skip:
      skipped_keys_.close();
      if (--top.skip > 0) return true;
      frames_.pop_back();
      after_value();
      return true;
    case Kind::Paths:
    case Kind::Results:
      frames_.pop_back();
      done_ = true;
      done_at_ = static_cast<std::size_t>(reached_ - text_.data());
      return true;
    case Kind::Children:
    case Kind::Linked:
    case Kind::Unreported:
      frames_.pop_back();
      after_value();
      return true;
    case Kind::PathRec: {
      if (top.field < kPathFields) {
        return refuse("invalid length " + std::to_string(top.field) +
                      ", expected a folder with 4 elements");
      }
      frames_.pop_back();
      paths.push_back(std::move(request_));
      return true;
    }
    case Kind::LinkedRec: {
      if (top.field < 4) {
        return refuse("invalid length " + std::to_string(top.field) +
                      ", expected a linked file with 4 elements");
      }
      frames_.pop_back();
      // The innermost open node is the one that names them.
      trees_.back().linked.push_back(link_);
      return true;
    }
    case Kind::UnreportedRec: {
      if (top.field < 3) {
        return refuse("invalid length " + std::to_string(top.field) +
                      ", expected an unreported file with 3 elements");
      }
      frames_.pop_back();
      trees_.back().unreported.push_back(unreported_);
      return true;
    }
    case Kind::MeasuredObject:
      if ((top.seen & 1U) == 0) return refuse("missing field `path`");
      break;
    case Kind::MeasuredArray:
      if (top.field < 2) {
        return refuse("invalid length " + std::to_string(top.field) +
                      ", expected struct Measured with 3 elements");
      }
      break;
    case Kind::TreeObject:
      for (int i = 0; i < kTreeFields; ++i) {
        if ((top.seen & (1U << i)) == 0) {
          return refuse(std::string("missing field `") + kTreeKeys[i] + "`");
        }
      }
      break;
    case Kind::TreeArray:
      if (top.field < kTreeFields) {
        return refuse("invalid length " + std::to_string(top.field) +
                      ", expected struct AdminTree with 8 elements");
      }
      break;
  }
  if (top.kind == Kind::MeasuredObject || top.kind == Kind::MeasuredArray) {
    // What a child writes: a tree with its size, or the reason with neither.
    const bool measured = measured_.tree && measured_.size && measured_.reason.empty();
    const bool refused = !measured_.tree && !measured_.size && !measured_.reason.empty();
    if (!measured && !refused) {
      return refuse("invalid value: expected a tree with its size, or a reason with neither");
    }
    if (results.size() == max_records_) {
      return refuse("more results than paths asked (" + std::to_string(max_records_) + ")");
    }
    frames_.pop_back();
    results.push_back(std::move(measured_));
    return true;
  }
  frames_.pop_back();
  AdminTree tree = std::move(trees_.back());
  trees_.pop_back();
  // A node keeps no spare room for children or files: a tree read holds
  // what it names, not up to twice that.
  tree.children.shrink_to_fit();
  tree.linked.shrink_to_fit();
  tree.unreported.shrink_to_fit();
  if (frames_.back().kind == Kind::Children) {
    // The node that owns these children is the innermost one still open.
    trees_.back().children.push_back(std::move(tree));
    return true;
  }
  measured_.tree = std::move(tree);
  after_value();
  return true;
}

bool Reader::parse_error(std::size_t position, const std::string&,
                         const nlohmann::detail::exception& ex) {
  if (done_) {
    // The array was complete; something other than white space follows.
    const std::size_t next = text_.find_first_not_of(" \t\n\r", done_at_);
    error_ = "trailing characters";
    error_at_ = next == std::string_view::npos ? text_.size() : next + 1;
    return false;
  }
  error_ = json_parse_error(ex.id, ex.what(), text_, position);
  error_at_ = position;
  return false;
}

// The records of `from` in a vector of just their number, each moved once;
// the blocks of `from` are freed as they empty.
template <class T>
std::vector<T> take_all(std::deque<T>& from) {
  std::vector<T> out;
  out.reserve(from.size());
  while (!from.empty()) {
    out.push_back(std::move(from.front()));
    from.pop_front();
  }
  return out;
}

}  // namespace

std::string write_paths(const std::vector<AdminRequest>& paths) {
  api::JsonWriter out;
  out.begin_array();
  for (const AdminRequest& request : paths) {
    out.begin_array();
    out.path(request.path);
    out.value(request.device);
    out.value(request.inode);
    out.value(request.mount_id);
    out.end_array();
  }
  out.end_array();
  return out.take();
}

Result<std::vector<AdminRequest>> read_paths(std::string_view text) {
  if (text.size() > kMaxPathsBytes) {
    return fail("the list of paths is larger than " + std::to_string(kMaxPathsBytes) + " bytes");
  }
  // A record takes some 56 bytes and its text at least 12 (["/",0,0,0],):
  // read into blocks and then moved once into a list of just their number,
  // the records take at most twice that at once, never the three times of a
  // list that doubles.
  Reader reader(Reader::Format::Paths, text, SIZE_MAX);
  if (auto read = reader.run(); !read) return std::unexpected(read.error());
  for (const AdminRequest& request : reader.paths) {
    // A relative path would be measured from wherever the child happens to
    // stand; an empty one names nothing.
    if (!fs::path::is_absolute(request.path)) {
      return fail("not an absolute path: " + tessarine::quoted(request.path), Errc::InvalidArgument);
    }
  }
  return take_all(reader.paths);
}

std::string write_results(const std::vector<Measured>& results) {
  api::JsonWriter out;
  out.begin_array();
  for (const Measured& measured : results) write_record(out, measured);
  out.end_array();
  return out.take();
}

std::string write_result(const Measured& measured) {
  api::JsonWriter out;
  write_record(out, measured);
  return out.take();
}

Result<std::vector<Measured>> read_results(std::string_view text, std::size_t paths_asked) {
  Reader reader(Reader::Format::Results, text, paths_asked);
  if (auto read = reader.run(); !read) return std::unexpected(read.error());
  return take_all(reader.results);
}

}  // namespace tessarine::access
