#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace tessarine::framework {

// Objects keep their keys in insertion order, so an answer goes out with its
// keys in the order the command wrote them (and parsed text keeps its order).
using Json = nlohmann::ordered_json;

// JSON text that is safe to place inside a script: U+2028 and U+2029 are
// written as escapes, and invalid UTF-8 in strings is replaced rather than
// thrown. Only text made by this function goes into script sent to a page.
[[nodiscard]] std::string script_json(const Json& value);

// JSON text made safe to place inside a script the same way: `text` must be
// valid JSON in UTF-8 (what a JSON writer produced); raw U+2028 and U+2029,
// which can only stand inside its strings, become escapes. One pass; the text
// is returned unchanged (not copied) when it holds neither.
[[nodiscard]] std::string script_safe(std::string text);
// Whether `text` holds a raw U+2028 or U+2029 (which script_safe escapes).
[[nodiscard]] bool holds_raw_line_separator(std::string_view text);

// How deep read_json lets arrays and objects nest: far beyond anything the
// program or its peers write, and shallow enough that the JSON library's
// recursive copy, comparison and writing stay well within any thread's stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// How much memory read_json lets a value take: kJsonBytesPerTextByte for
// each byte of its text, and kJsonSpareBytes besides. The JSON library takes
// 16 bytes for every value and 24 more for every array or object, so a text
// dense in containers or short strings ("[[],[],…]", arrays nested hundreds
// deep, "["","",…]") would take 20 to 30 times its size; what the program's
// peers write takes two to four.
inline constexpr std::size_t kJsonBytesPerTextByte = 8;
inline constexpr std::size_t kJsonSpareBytes = std::size_t{64} << 10;
// The memory read_json lets the value of a text of `text_bytes` take.
[[nodiscard]] constexpr std::size_t json_memory_limit(std::size_t text_bytes) {
  return kJsonSpareBytes + kJsonBytesPerTextByte * text_bytes;
}

// The refusal of a member name given twice in one object: "duplicate field
// " and the name as quoted() writes it, so the message stays short however
// long the name (a name of megabytes is quoted by its start and its end).
[[nodiscard]] std::string duplicate_field(std::string_view name);

// The names of one object's members, for telling a repeated one: a table of
// their places, looked up by the name's keyed_hash (base/keyed_hash.h), so
// that no text can choose names that fall on one place; adding a name costs
// the same, expected, however many there are and however alike they are.
// The names themselves stay where their owner keeps them: `name_at(place)`
// gives the name at a place added before. Eight bytes a slot, at most half
// of them used; up to 2^32 - 1 names. One reader's; not shared between
// threads.
class NameIndex {
 public:
  // Adds `name`, its place the count of names added before it, unless a
  // name equal to it was added: false then, and nothing is added.
  template <class NameAt>
  bool add(std::string_view name, NameAt name_at) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    const std::uint32_t tag = tag_of(name);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = tag & mask;; at = (at + 1) & mask) {
      const std::uint64_t slot = slots_[at];
      if (slot == 0) {
        slots_[at] = (std::uint64_t{tag} << 32) | (size_ + 1);
        ++size_;
        return true;
      }
      if (static_cast<std::uint32_t>(slot >> 32) == tag &&
          name_at(static_cast<std::size_t>(static_cast<std::uint32_t>(slot) - 1)) == name) {
        return false;
      }
    }
  }
  [[nodiscard]] std::size_t size() const { return size_; }
  // The memory the table takes.
  [[nodiscard]] std::size_t bytes() const { return slots_.size() * sizeof(std::uint64_t); }
  // The memory it would take after the next add.
  [[nodiscard]] std::size_t bytes_after_add() const {
    const std::size_t slots = 2 * (size_ + 1) > slots_.size()
                                  ? std::max<std::size_t>(kFirstSlots, 2 * slots_.size())
                                  : slots_.size();
    return slots * sizeof(std::uint64_t);
  }

 private:
  static constexpr std::size_t kFirstSlots = 64;
  static std::uint32_t tag_of(std::string_view name);
  void grow();

  // Each slot: the name's tag (the high half of its hash) and its place + 1
  // (0: free).
  std::vector<std::uint64_t> slots_;
  std::size_t size_ = 0;
};

// Builds one JSON value from a reader's events, for the strict readers: one
// small frame per open array or object, so nesting costs heap, not stack.
// The elements and members of the open arrays and objects wait on two stacks
// shared by all of them, kept in blocks that never move what they hold, and
// each array or object is made at its full size when it closes and they are
// moved into it (an object's members once, as movable pairs, so none is ever
// copied, however many members follow a deep one): building is linear in the
// size of the value, the value holds no spare room, and while it is built it
// takes at most as much memory again (its largest array or object twice
// while that closes). Arrays and
// objects may nest `max_depth` deep, counting `enclosing` levels that the
// caller opened around the value; deeper nesting is refused before anything
// of that depth exists. The value may take `max_bytes` of memory, counted as
// the JSON library asks it of the allocator (each value's 16 bytes, an array
// or object's container, a member's name and a string beyond the 15 bytes a
// string holds inside itself), and with it the NameIndex an object of many
// members keeps while it is read; a value that would take more is
// refused before it is built. A value freed part-built (a refused text) is freed
// piece by piece from the stacks, and the JSON library frees a whole value
// without recursion. One reader's; not shared between threads.
class JsonBuilder {
 public:
  explicit JsonBuilder(std::size_t max_depth = kMaxJsonDepth, std::size_t enclosing = 0,
                       std::size_t max_bytes = std::numeric_limits<std::size_t>::max());
  JsonBuilder(JsonBuilder&&) noexcept;
  JsonBuilder& operator=(JsonBuilder&&) noexcept;
  ~JsonBuilder();

  // Each returns false, with error() set, when the text is refused.
  // A scalar in the next place.
  bool value(Json v);
  bool open_array();
  // `unique_names`: a member name given twice in this object is refused.
  bool open_object(bool unique_names = true);
  // The name of the next member of the innermost open object.
  bool name(std::string key);
  // Closes the innermost open array or object; its value takes its place.
  void close();

  // How many arrays and objects are open.
  [[nodiscard]] std::size_t depth() const;
  // The innermost open container: whether it is an object, and how many
  // elements or members it holds so far. Only while depth() > 0.
  [[nodiscard]] bool innermost_is_object() const;
  [[nodiscard]] std::size_t innermost_size() const;
  // The value built (null before any); the builder starts afresh.
  [[nodiscard]] Json take();
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  struct Frame;
  bool open(bool object, bool unique_names);
  bool put(Json v);
  // Counts `bytes` more of the value, and the place it takes in its parent;
  // false past max_bytes.
  bool charge(std::size_t bytes);
  // Counts `bytes` more of what the builder keeps; false past max_bytes.
  bool keep(std::size_t bytes);
  bool refuse(std::string message);

  std::size_t max_depth_;
  std::size_t enclosing_;
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  Json root_;
  std::vector<Frame> frames_;
  // The elements of the open arrays and the members of the open objects,
  // innermost last.
  std::deque<Json> elements_;
  std::deque<std::pair<std::string, Json>> members_;
  std::string error_;
};

// Reads a value without building it, for the members a strict reader skips,
// under the rules JsonBuilder applies to what it builds: arrays and objects
// nest at most `max_depth` deep, counting `enclosing` levels opened around
// the value, and an object names each member once. It keeps a frame per
// open array or object and the names of the open objects, nothing else. One
// reader's; not shared between threads.
class JsonSkipper {
 public:
  explicit JsonSkipper(std::size_t max_depth = kMaxJsonDepth, std::size_t enclosing = 0);

  // Each returns false, with error() set, when the text is refused.
  bool open_array();
  bool open_object();
  // The name of the next member of the innermost open object.
  bool name(std::string_view key);
  // Closes the innermost open array or object.
  void close();

  // How many arrays and objects are open.
  [[nodiscard]] std::size_t depth() const { return frames_.size(); }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  struct Frame {
    bool object = false;
    std::vector<std::string> names;  // every name, in order
    NameIndex index;                 // beyond a few names (looked through): their places
  };
  bool refuse(std::string message);

  std::size_t max_depth_;
  std::size_t enclosing_;
  std::vector<Frame> frames_;
  std::string error_;
};

// Whether a number that the JSON library read as floating point (`token`,
// its text) is written as an integer: one beyond the 64-bit ranges (above
// 2^64 - 1 or below -2^63), which the strict readers refuse rather than
// read with a changed value.
[[nodiscard]] bool is_integer_token(std::string_view token);

// What read_json makes of an integer beyond the 64-bit ranges.
enum class WideIntegers {
  // Refused ("integer beyond 64 bits"): no field could hold it unchanged.
  Refused,
  // Read as the nearest double, as a script reads every number: a page
  // writes 2**64 as 18446744073709552000 (digits up to 10^21, an exponent
  // from there), and the command that takes the value decides.
  AsDouble,
};

// The strict reader of JSON text from outside the program (page messages,
// server answers, settings files). The text must be one JSON value with only
// space, tab, line feed and carriage return around it: a byte-order mark, or
// anything after the value (a NUL byte included), is refused. An object may
// name each member once. Arrays and objects may nest `max_depth` deep; deeper
// text is refused as it is read, before anything of that depth exists. A
// number beyond the range of a double is refused, and so is an integer
// beyond the 64-bit ranges ("integer beyond 64 bits"), which no field could
// hold unchanged, unless `wide` reads it as a double; `-0` is read as the floating-point -0.0, so
// it is never taken for an unsigned integer. The value may take json_memory_limit of the text's
// size in memory ("the value needs more than N bytes of memory"). Reading is linear in the size of
// the text, whatever its shape (JsonBuilder).
//
// Failure: "<what> at line L column C", where reading stopped (C counts the
// bytes of that line up to and including the last one read). A syntax error
// quotes at most the last few bytes read (json_parse_error in
// base/json_input.h), so the text stays short whatever the input. Pure; any
// thread.
[[nodiscard]] Result<Json> read_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth,
                                     WideIntegers wide = WideIntegers::Refused);

}  // namespace tessarine::framework
