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
        return fail("unknown field " + tessarine::quoted(name));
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
// element), a member of the answer object that Answer does not have, and
// nesting deeper than the strict reader allows in the whole file (the top
// object is one level), and holding the entry to the memory the strict reader
// lets a value of the whole text take. The members that Cached skips are
// skipped here too: read, never built, under the same rules of depth and of
// names (framework::JsonSkipper).
class EntryBuilder {
 public:
  explicit EntryBuilder(std::size_t max_bytes)
      : builder_(framework::kMaxJsonDepth, /*enclosing=*/1, max_bytes) {}

  // False when the entry is refused.
  bool value(Json v) {
    if (skipping()) return true;
    return checked(builder_.value(std::move(v)));
  }
  bool start(bool object) {
    if (skipping()) {
      // A skipped member's value lies inside the entry object, itself inside
      // the top object.
      if (!skipper_) skipper_.emplace(framework::kMaxJsonDepth, 1 + builder_.depth());
      if (!(object ? skipper_->open_object() : skipper_->open_array())) {
        error_ = skipper_->error();
        return false;
      }
      return true;
    }
    if (builder_.depth() == 0) entry_names_.clear();
    // The entry object's names are checked here, skipped members' included.
    const bool answer = builder_.depth() == 1 && in_answer_slot();
    if (!checked(object ? builder_.open_object(answer) : builder_.open_array())) return false;
    answer_object_ = answer && object;
    return true;
  }
  bool key(std::string name) {
    if (skipper_) {
      if (skipper_->name(name)) return true;
      error_ = skipper_->error();
      return false;
    }
    if (answer_object_ && builder_.depth() == 2 && name != "i" && name != "what" &&
        name != "category" && name != "remove_in") {
      error_ = "unknown field " + tessarine::quoted(name);
      return false;
    }
    if (builder_.depth() == 1) {
      // The entry object: every name counts, a skipped member's too.
      if (!entry_names_.insert(name).second) {
        error_ = framework::duplicate_field(name);
        return false;
      }
      entry_key_ = name;
      // Its other members are skipped, never built.
      skip_next_ = name != "answer" && name != "at";
      if (skip_next_) return true;
    }
    return checked(builder_.name(std::move(name)));
  }
  void end() {
    if (skipper_) {
      skipper_->close();
      if (skipper_->depth() == 0) skipper_.reset();
      return;
    }
    builder_.close();
    if (builder_.depth() < 2) answer_object_ = false;
  }
  // Refuses the value that comes next, unless it belongs to a skipped member.
  bool refuse(std::string why) {
    if (skipping()) return true;
    error_ = std::move(why);
    return false;
  }
  [[nodiscard]] bool done() const { return builder_.depth() == 0; }
  [[nodiscard]] Json take() { return builder_.take(); }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  bool checked(bool ok) {
    if (!ok) error_ = builder_.error();
    return ok;
  }

  // Whether the next event belongs to a skipped member (a scalar, or a
  // container opening); a scalar ends the skip.
  bool skipping() {
    if (skipper_) return true;
    return std::exchange(skip_next_, false);
  }

  // Whether the next value of the entry (the only open container) is its
  // answer.
  [[nodiscard]] bool in_answer_slot() const {
    return builder_.innermost_is_object() ? entry_key_ == "answer"
                                          : builder_.innermost_size() == 0;
  }

  framework::JsonBuilder builder_;
  std::set<std::string> entry_names_;  // the entry object's member names
  std::string entry_key_;       // the entry object's member whose value comes next
  bool answer_object_ = false;  // the answer object is open, at depth 2
  bool skip_next_ = false;      // the next value is a skipped member's
  // The containers of a skipped member while any is open.
  std::optional<framework::JsonSkipper> skipper_;
  std::string error_;
};

// The SAX reader of the whole cache text: the top object's members are keys
// and entries; each entry is built as a value and decoded when it closes.
class CacheReader : public strict_json::RefusingSax {
 public:
  explicit CacheReader(std::size_t text_bytes) : entry_(framework::json_memory_limit(text_bytes)) {}

  bool null() { return scalar(Json()); }
  bool boolean(bool b) { return scalar(Json(b)); }
  // Only numbers written with a minus sign come here: "-0" is -0.0.
  bool number_integer(Json::number_integer_t n) { return scalar(n == 0 ? Json(-0.0) : Json(n)); }
  bool number_unsigned(Json::number_unsigned_t n) { return scalar(Json(n)); }
  bool number_float(Json::number_float_t x, const Json::string_t& token) {
    // The parser reads an integer beyond 64 bits as floating point.
    if (!framework::is_integer_token(token)) return scalar(Json(x));
    constexpr std::string_view kRefused = "integer beyond 64 bits";
    if (!opened_) return false;
    if (entry_.done()) {
      error_ = "entry " + key_ + ": " + std::string(kRefused);
      return false;
    }
    return entry_.refuse(std::string(kRefused));
  }
  bool string(Json::string_t& s) { return scalar(Json(std::move(s))); }
  bool start_object(std::size_t) {
    if (!opened_) {
      opened_ = true;  // the top object
      return true;
    }
    return entry_.start(/*object=*/true);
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
    return entry_.start(/*object=*/false);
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
    if (!entry_.value(std::move(v))) return false;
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
  CacheReader reader(text.size());
  if (!strict_json::parse(text, reader)) {
    const std::string why = reader.error();
    return fail(why.empty() ? "the answer cache is not valid JSON" : why);
  }
  return reader.take();
}

}  // namespace tessarine::ai
