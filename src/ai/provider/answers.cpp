#include "ai/provider/answers.h"

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <utility>

#include "ai/strict_json.h"
#include "framework/args.h"

namespace tessarine::ai {
namespace {

using framework::Json;

std::unexpected<Error> invalid_type(const Json& value, std::string_view expected) {
  return fail("invalid type: " + framework::args_detail::json_type_name(value) + ", expected " +
              std::string(expected));
}

// A plain non-negative integer of the JSON text: the parser gives those, and
// only those, as unsigned numbers (negative ones as signed, fractions,
// exponents and integers beyond 64 bits as floating point).
Result<std::uint64_t> read_u64(const Json& value) {
  if (!value.is_number_unsigned()) return invalid_type(value, "u64");
  return value.get<std::uint64_t>();
}

Result<std::string> read_text(const Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

template <class R, std::uint64_t R::*Member>
Result<void> read_u64_into(const Json& value, R& record) {
  auto n = read_u64(value);
  if (!n) return fail(n.error());
  record.*Member = *n;
  return {};
}

template <class R, std::string R::*Member>
Result<void> read_text_into(const Json& value, R& record) {
  auto t = read_text(value);
  if (!t) return fail(t.error());
  record.*Member = std::move(*t);
  return {};
}

// One member of a record: its name and how its value is read into the record.
template <class R>
struct Field {
  std::string_view name;
  bool required;
  Result<void> (*read)(const Json& value, R& record);
};

// Reads a record from an object (members by name, any order) or an array
// (members in declaration order; the required members come first). Unknown
// members fail unless `skip_unknown`.
template <class R, std::size_t N>
Result<R> read_record(const Json& value, std::string_view record,
                      const std::array<Field<R>, N>& fields, bool skip_unknown = false) {
  R out{};
  std::size_t required = 0;
  for (const auto& f : fields) required += f.required ? 1 : 0;

  if (value.is_object()) {
    std::array<bool, N> seen{};
    for (const auto& [name, member] : value.items()) {
      std::size_t k = 0;
      while (k < N && fields[k].name != name) ++k;
      if (k == N) {
        if (skip_unknown) continue;
        return fail("unknown field `" + name + "`");
      }
      if (auto r = fields[k].read(member, out); !r) return fail(r.error());
      seen[k] = true;
    }
    for (std::size_t k = 0; k < N; ++k) {
      if (fields[k].required && !seen[k]) {
        return fail("missing field `" + std::string(fields[k].name) + "`");
      }
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() < required) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct " +
                  std::string(record) + " with " + std::to_string(N) + " elements");
    }
    if (value.size() > N) {
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected fewer elements in array");
    }
    for (std::size_t k = 0; k < value.size(); ++k) {
      if (auto r = fields[k].read(value[k], out); !r) return fail(r.error());
    }
    return out;
  }
  return invalid_type(value, "struct " + std::string(record));
}

// The record names that failure texts give.
template <class A>
constexpr std::string_view kAnswerRecord = "Answer";
template <>
constexpr std::string_view kAnswerRecord<ReviewAnswer> = "ReviewAnswer";

template <class A>
Result<A> read_answer(const Json& value) {
  static constexpr std::array<Field<A>, 4> kFields = {{
      {"i", true, &read_u64_into<A, &A::i>},
      {"what", true, &read_text_into<A, &A::what>},
      {"category", true, &read_text_into<A, &A::category>},
      {"remove_in", false, &read_text_into<A, &A::remove_in>},
  }};
  return read_record(value, kAnswerRecord<A>, kFields);
}

template <class A>
Result<Envelope<A>> read_envelope(const Json& value) {
  static constexpr std::array<Field<Envelope<A>>, 1> kFields = {{
      {"answers", true,
       [](const Json& v, Envelope<A>& e) -> Result<void> {
         if (!v.is_array()) return invalid_type(v, "a sequence");
         for (const Json& element : v) {
           auto a = read_answer<A>(element);
           if (!a) return fail(a.error());
           e.answers.push_back(std::move(*a));
         }
         return {};
       }},
  }};
  return read_record(value, "Envelope", kFields);
}

// Builds the value tree of one cache entry from SAX events, refusing a member
// name that repeats inside the entry object or inside its answer object (the
// answer is the entry object's "answer" member or the entry array's first
// element), and a member of the answer object that Answer does not have. The
// members that Cached skips are skipped here too: read, never built (their
// own member names are not looked at, so a repeat inside them does not
// matter).
class EntryBuilder {
 public:
  // False when a value cannot be placed (never, for well-formed events).
  bool value(Json v) {
    if (skipping()) return true;
    place(std::move(v));
    return true;
  }
  bool start(Json container) {
    if (skipping()) {
      ++skip_depth_;
      return true;
    }
    const bool answer = stack_.size() == 1 && in_answer_slot();
    const bool strict = stack_.empty() || answer;
    Json* placed = place(std::move(container));
    stack_.push_back({placed, {}, strict, answer && placed->is_object(), {}});
    return true;
  }
  bool key(std::string name) {
    if (skip_depth_ > 0) return true;
    Frame& top = stack_.back();
    if (top.strict && !top.names.insert(name).second) {
      error_ = "duplicate field `" + name + "`";
      return false;
    }
    if (top.answer_object && name != "i" && name != "what" && name != "category" &&
        name != "remove_in") {
      error_ = "unknown field `" + name + "`";
      return false;
    }
    // The entry object's other members are skipped.
    skip_next_ = stack_.size() == 1 && top.container->is_object() && name != "answer" &&
                 name != "at";
    top.key = std::move(name);
    return true;
  }
  void end() {
    if (skip_depth_ > 0) {
      --skip_depth_;
    } else {
      stack_.pop_back();
    }
  }
  [[nodiscard]] bool done() const { return stack_.empty(); }
  [[nodiscard]] Json take() { return std::exchange(root_, Json()); }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  struct Frame {
    Json* container;
    std::string key;              // of an object: the member whose value comes next
    bool strict;                  // repeated member names are refused
    bool answer_object;           // only Answer's members are taken
    std::set<std::string> names;  // strict: the member names seen
  };

  // Whether the next event belongs to a skipped member (a scalar, or a
  // container opening); a scalar ends the skip.
  bool skipping() {
    if (skip_depth_ > 0) return true;
    return std::exchange(skip_next_, false);
  }

  // Whether the next value of the entry (the only frame) is its answer.
  [[nodiscard]] bool in_answer_slot() const {
    const Frame& entry = stack_.front();
    return entry.container->is_object() ? entry.key == "answer" : entry.container->empty();
  }

  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Frame& top = stack_.back();
    if (top.container->is_object()) {
      // Appended without a search: names are unique in the strict frames,
      // and any other object is the wrong type for every field, so its
      // members are never looked up.
      auto& members = top.container->get_ref<Json::object_t&>();
      members.Json::object_t::Container::emplace_back(std::move(top.key), std::move(v));
      return &members.back().second;
    }
    top.container->push_back(std::move(v));
    return &top.container->back();
  }

  Json root_;
  std::vector<Frame> stack_;
  bool skip_next_ = false;      // the next value is a skipped member's
  std::size_t skip_depth_ = 0;  // containers of a skipped member still open
  std::string error_;
};

// The SAX reader of the whole cache text: the top object's members are keys
// and entries; each entry is built as a value and decoded when it closes.
class CacheReader : public strict_json::RefusingSax {
 public:
  bool null() { return scalar(Json()); }
  bool boolean(bool b) { return scalar(Json(b)); }
  // Only numbers written with a minus sign come here: "-0" is -0.0.
  bool number_integer(Json::number_integer_t n) { return scalar(n == 0 ? Json(-0.0) : Json(n)); }
  bool number_unsigned(Json::number_unsigned_t n) { return scalar(Json(n)); }
  bool number_float(Json::number_float_t x, const Json::string_t&) { return scalar(Json(x)); }
  bool string(Json::string_t& s) { return scalar(Json(std::move(s))); }
  bool start_object(std::size_t) {
    if (!opened_) {
      opened_ = true;  // the top object
      return true;
    }
    return entry_.start(Json::object());
  }
  bool key(Json::string_t& name) {
    if (entry_.done()) {
      key_ = std::move(name);
      return true;
    }
    return entry_.key(std::move(name));
  }
  bool end_object() {
    if (entry_.done()) return true;  // the top object closes
    entry_.end();
    return entry_.done() ? finish_entry() : true;
  }
  bool start_array(std::size_t) {
    if (!opened_) return false;
    return entry_.start(Json::array());
  }
  bool end_array() {
    entry_.end();
    return entry_.done() ? finish_entry() : true;
  }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    constexpr int kNumberOverflow = 406;  // out_of_range.406: beyond a double's range
    if (error_.empty()) {
      error_ = (ex.id == kNumberOverflow ? "number out of range at byte " : "malformed JSON at byte ") +
               std::to_string(position);
    }
    return false;
  }

  AnswerMap take() { return std::move(entries_); }
  [[nodiscard]] std::string error() const {
    return !entry_.error().empty() ? "entry " + key_ + ": " + entry_.error() : error_;
  }

 private:
  bool scalar(Json v) {
    if (!opened_) return false;
    const bool whole_entry = entry_.done();
    entry_.value(std::move(v));
    return whole_entry ? finish_entry() : true;
  }
  bool finish_entry() {
    auto cached = decode_cached(entry_.take());
    if (!cached) {
      error_ = "entry " + key_ + ": " + cached.error().message();
      return false;
    }
    entries_.insert_or_assign(key_, std::move(*cached));
    return true;
  }

  bool opened_ = false;
  std::string key_;
  EntryBuilder entry_;
  AnswerMap entries_;
  std::string error_;
};

}  // namespace

Result<Answer> decode_answer(const Json& value) { return read_answer<Answer>(value); }

Result<ReviewAnswer> decode_review_answer(const Json& value) {
  return read_answer<ReviewAnswer>(value);
}

Result<Envelope<Answer>> decode_explain_envelope(const Json& value) {
  return read_envelope<Answer>(value);
}

Result<Envelope<ReviewAnswer>> decode_review_envelope(const Json& value) {
  return read_envelope<ReviewAnswer>(value);
}

Result<Ranked> decode_ranked(const Json& value) {
  static constexpr std::array<Field<Ranked>, 1> kFields = {{
      {"ids", true,
       [](const Json& v, Ranked& r) -> Result<void> {
         if (!v.is_array()) return invalid_type(v, "a sequence");
         for (const Json& element : v) {
           auto id = read_u64(element);
           if (!id) return fail(id.error());
           r.ids.push_back(*id);
         }
         return {};
       }},
  }};
  return read_record(value, "Ranked", kFields);
}

Result<Cached> decode_cached(const Json& value) {
  static constexpr std::array<Field<Cached>, 2> kFields = {{
      {"answer", true,
       [](const Json& v, Cached& c) -> Result<void> {
         auto a = decode_answer(v);
         if (!a) return fail(a.error());
         c.answer = std::move(*a);
         return {};
       }},
      {"at", true, &read_u64_into<Cached, &Cached::at>},
  }};
  return read_record(value, "Cached", kFields, /*skip_unknown=*/true);
}

Result<AnswerMap> parse_answer_cache(std::string_view text) {
  if (!strict_json::opens_with(text, '{')) return fail("the answer cache is not a JSON object");
  CacheReader reader;
  if (!strict_json::parse(text, reader)) {
    const std::string why = reader.error();
    return fail(why.empty() ? "the answer cache is not valid JSON" : why);
  }
  return reader.take();
}

}  // namespace tessarine::ai
