/*
 * Tests a text's first non-blank byte without parsing; empty or all-blank text gives false.
 */
#include "ai/strict_json.h"

namespace tessarine::ai::strict_json {

bool opens_with(std::string_view text, char open) {
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  return first != std::string_view::npos && text[first] == open;
}

}  // namespace tessarine::ai::strict_json
