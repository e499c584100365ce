#pragma once

#include <optional>
#include <string_view>

#include "framework/json.h"

namespace tessarine::framework {

// The request id of a page message that the framework refuses without
// reading it whole (too large, or not strict JSON), so that the invoke it
// carries can still be answered and the page's promise settles. It is read
// from the message's first two members alone, which the page's bridge writes
// first: {"kind":"invoke","id":…,…}. Both must be there, each once and in
// either order, before any other member: `kind` the string "invoke", `id` an
// integer within 64 bits (no fraction or exponent) or a string of at most
// 64 printable ASCII characters; names and strings written without escapes,
// white space allowed between tokens (and a byte-order mark before the
// text). The value after the second member must be followed (after white
// space) by `,` or `}`, so a value cut short by the end of the text never
// counts. Nothing after that is read: the cost is that of the two members,
// however long the text. None when the text does not begin so. Pure; any
// thread.
[[nodiscard]] std::optional<Json> leading_invoke_id(std::string_view text);

}  // namespace tessarine::framework
