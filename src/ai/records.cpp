/*
 * Checks the backend's answers, writes the reply's records as JSON and reads the command's request
 * argument. Text limits rest on one UTF-8 decoder, next_scalar, whose results facts_of sums up for
 * both answer_passes and is_blank. On the way in, decode_insights_request picks the object or the
 * array reader, and both use the same small value readers, so a wrong type gives the same reason
 * in either form. The first fault found ends the reading.
 */
#include "ai/records.h"

#include <algorithm>
#include <set>
#include <utility>

#include "framework/args.h"
#include "framework/texts.h"

namespace tessarine::ai {
namespace {

constexpr std::string_view kCommand = "ai_insights";
constexpr std::string_view kRequestKey = "request";
constexpr std::size_t kMaxWhatChars = 500;
constexpr std::size_t kMaxRemoveInChars = 200;

// The scalar value at `pos`, advancing `pos`; an ill-formed byte reads as
// U+FFFD (one byte), which is neither white space nor a control character.
char32_t next_scalar(std::string_view s, std::size_t& pos) {
  // The lead byte gives the length and the top bits, and each further byte adds six: E2 80 83
  // starts as 2, becomes 0x80, then 0x2003, an em space.
  const auto b = static_cast<unsigned char>(s[pos]);
  std::size_t len = 1;
  char32_t c = b;
  if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    c = b & 0x07;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    c = b & 0x0F;
  } else if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
    c = b & 0x1F;
  } else if (b >= 0x80) {  // a continuation byte or a byte no sequence starts with
    ++pos;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text gives up one byte only, so F0 9F 98 at the end
  // counts as three characters.
  if (pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto cont = static_cast<unsigned char>(s[pos + k]);
    // Again only the lead byte is consumed, so the byte that broke the sequence is read afresh: C3
    // 41 gives U+FFFD and then "A". Skipping more could hide a control character.
    if ((cont & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  pos += len;
  return c;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

struct TextFacts {
  std::size_t chars = 0;
  bool blank = true;  // nothing but white space (or nothing)
  bool has_control = false;
};

// One pass collects all three facts. Characters are counted, not bytes, so a two-byte letter
// counts once. A tab or U+0085 is both white space and a control character: it leaves a text blank
// and still sets has_control.
TextFacts facts_of(std::string_view s) {
  TextFacts f;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t c = next_scalar(s, pos);
    ++f.chars;
    if (!is_white_space(c)) f.blank = false;
    if (is_control(c)) f.has_control = true;
  }
  return f;
}

// Judges one answer by itself; its number `i` is left to check_answers, which knows the
// candidates. `remove_in` has no blank test because it may be empty.
bool answer_passes(const Answer& a) {
  const TextFacts what = facts_of(a.what);
  const TextFacts remove_in = facts_of(a.remove_in);
  return !what.blank && what.chars <= kMaxWhatChars && !what.has_control &&
         remove_in.chars <= kMaxRemoveInChars && !remove_in.has_control &&
         std::ranges::find(kAnswerCategories, a.category) != std::end(kAnswerCategories);
}

// Returns the bare unexpected and not a Result, so that readers with different value types can all
// return it directly.
std::unexpected<Error> invalid_type(const framework::Json& value, std::string_view expected) {
  return fail("invalid type: " + framework::args_detail::json_type_name(value) + ", expected " +
              std::string(expected));
}

Result<std::optional<std::string>> read_path(const framework::Json& value) {
  // Null gives the same empty optional as a missing member, while "" gives an optional that holds
  // an empty path.
  if (value.is_null()) return std::optional<std::string>{};
  if (!value.is_string()) return invalid_type(value, "a string");
  const auto& text = value.get_ref<const std::string&>();
  // A NUL (\u0000 in the page's text) would end the path at the system.
  if (text.find('\0') != std::string::npos) {
    return fail("invalid value: " + framework::args_detail::json_type_name(value) +
                ", expected a string without NUL");
  }
  return std::optional<std::string>(text);
}

Result<std::string> read_lang(const framework::Json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<bool> read_flag(const framework::Json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

// The record through `write`, or null when absent.
template <class T, class Write>
void write_or_null(api::JsonWriter& out, const std::optional<T>& value, Write write) {
  if (value) {
    write(out, *value);
  } else {
    out.null();
  }
}

}  // namespace

std::string_view answer_source_text(AnswerSource source) {
  switch (source) {
    case AnswerSource::Ai:
      return "ai";
    case AnswerSource::Cache:
      return "cache";
    // Local leaves the switch for the final return, which also gives every path through the
    // function a value.
    case AnswerSource::Local:
      break;
  }
  return "local";
}

void write_candidate(api::JsonWriter& out, const Candidate& c) {
  out.begin_object();
  out.key("i").value(c.i);
  out.key("sig").value(c.sig);
  out.key("personal").value(c.personal);
  out.key("kind").value(c.kind);
  out.key("size").value(c.size);
  out.key("children").begin_array();
  for (const std::string& child : c.children) out.value(child);
  out.end_array();
  out.end_object();
}

void write_answer(api::JsonWriter& out, const Answer& a) {
  out.begin_object();
  out.key("i").value(a.i);
  out.key("what").value(a.what);
  out.key("category").value(a.category);
  out.key("remove_in").value(a.remove_in);
  out.end_object();
}

void write_managed_app(api::JsonWriter& out, const ManagedApp& app) {
  out.begin_object();
  out.key("app").value(app.app);
  out.key("installed").value(app.installed);
  out.key("guide").value(app.guide);
  out.end_object();
}

void write_insight_item(api::JsonWriter& out, const InsightItem& item) {
  out.begin_object();
  out.key("last_opened").value(item.last_opened);
  out.key("can_preview").value(item.can_preview);
  out.key("managed_by").value(item.managed_by);
  out.key("remover");
  write_or_null(out, item.remover, write_managed_app);
  out.key("path").value(item.path);
  out.key("input");
  write_candidate(out, item.input);
  out.key("rule").value(item.rule);
  out.key("can_mark").value(item.can_mark);
  out.key("can_enrich").value(item.can_enrich);
  out.key("answer");
  write_or_null(out, item.answer, write_answer);
  out.key("source").value(answer_source_text(item.source));
  out.end_object();
}

std::string write_insights_reply(InsightsReply reply) {
  api::JsonWriter out;
  out.begin_object();
  out.key("items").begin_array();
  for (const InsightItem& item : reply.items) write_insight_item(out, item);
  out.end_array();
  out.key("available").value(reply.available);
  out.end_object();
  return out.take();
}

AiResult<void> check_answers(std::span<const Candidate> candidates,
                             std::span<const Answer> answers) {
  // Equal counts, known numbers and no repeats together mean that each candidate has exactly one
  // answer, in whatever order. Two empty lists pass.
  if (answers.size() != candidates.size()) return std::unexpected(kAiInvalidResponse);
  std::set<std::uint64_t> known;
  // Candidates need distinct numbers: two that share number 0 leave one entry in `known`, and two
  // answers could then not both pass.
  for (const Candidate& c : candidates) known.insert(c.i);
  std::set<std::uint64_t> used;
  for (const Answer& a : answers) {
    // insert reports false in `second` for a number already there, so for candidates 0, 1, 2 the
    // answers 2, 0, 0 fail at the last one.
    if (!answer_passes(a) || !known.contains(a.i) || !used.insert(a.i).second) {
      return std::unexpected(kAiInvalidResponse);
    }
  }
  return {};
}

bool is_blank(std::string_view text) { return facts_of(text).blank; }

Result<Request> read_request_object(const framework::Json& object) {
  // The reader visits members in ascending byte order of their names, as a
  // sorted map holds them; that order decides which fault is reported.
  std::vector<std::pair<std::string_view, const framework::Json*>> members;
  // Holds views and pointers into `object`, not copies, so `object` must stay unchanged while the
  // list is in use.
  for (const auto& [name, value] : object.items()) members.emplace_back(name, &value);
  std::ranges::sort(members, {}, &decltype(members)::value_type::first);

  Request request;
  bool have_lang = false;
  // With both `lang` and `path` of a wrong type, the fault of `lang` is the one reported, since it
  // sorts first.
  for (const auto& [name, value] : members) {
    if (name == "path") {
      auto path = read_path(*value);
      if (!path) return fail(path.error());
      request.path = std::move(*path);
    } else if (name == "lang") {
      auto lang = read_lang(*value);
      if (!lang) return fail(lang.error());
      request.lang = std::move(*lang);
      have_lang = true;
    } else if (name == "consent" || name == "review_ai") {
      auto flag = read_flag(*value);
      if (!flag) return fail(flag.error());
      (name == "consent" ? request.consent : request.review_ai) = *flag;
    }
  }
  // Tested after the loop, so a bad value among the members present is reported before a missing
  // `lang`.
  if (!have_lang) return fail("missing field `lang`");
  return request;
}

Result<Request> read_insights_request_arg(const framework::Json& array) {
  const std::size_t n = array.size();
  const auto too_short = [n] {
    return fail("invalid length " + std::to_string(n) +
                ", expected struct Request with 4 elements");
  };
  // The length is tested step by step between the reads, which fixes the fault that is reported:
  // [5] fails on the type of the path, [null] on the length 1.
  if (n == 0) return too_short();
  Request request;
  auto path = read_path(array[0]);
  if (!path) return fail(path.error());
  request.path = std::move(*path);
  if (n == 1) return too_short();
  auto lang = read_lang(array[1]);
  if (!lang) return fail(lang.error());
  request.lang = std::move(*lang);
  // The flags may be left off from the end; each one missing keeps the false that Request starts
  // with.
  if (n >= 3) {
    auto consent = read_flag(array[2]);
    if (!consent) return fail(consent.error());
    request.consent = *consent;
  }
  if (n >= 4) {
    auto review_ai = read_flag(array[3]);
    if (!review_ai) return fail(review_ai.error());
    request.review_ai = *review_ai;
  }
  // Surplus elements are looked at last, so a wrong type among the first four is reported instead
  // of the length.
  if (n > 4) {
    return fail("invalid length " + std::to_string(n) + ", expected fewer elements in array");
  }
  return request;
}

Result<Request> decode_insights_request(const framework::Json& args) {
  // A failure to get the argument at all is passed on with its own error; only the reasons found
  // while reading the request are wrapped below.
  auto value = framework::required_arg<framework::Json>(args, kCommand, kRequestKey);
  if (!value) return fail(value.error());
  Result<Request> request = value->is_object()  ? read_request_object(*value)
                            : value->is_array() ? read_insights_request_arg(*value)
                                                : invalid_type(*value, "struct Request");
  if (!request) {
    // The readers give just the bare reason; the argument's and the command's names and the
    // InvalidArgument code are added here, once for both forms.
    return fail(framework::texts::invalid_args(kRequestKey, kCommand, request.error().message()),
                Errc::InvalidArgument);
  }
  return request;
}

}  // namespace tessarine::ai
