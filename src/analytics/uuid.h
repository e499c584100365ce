#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// UUIDs of RFC 9562 as analytics carries them: the installation id (random,
// version 4), session and event ids (time-ordered, version 7). Written as 36
// characters of lowercase hexadecimal in the hyphenated 8-4-4-4-12 form.
namespace tessarine::analytics {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};  // all zero: the nil UUID

  [[nodiscard]] bool is_nil() const;
  [[nodiscard]] unsigned version() const { return bytes[6] >> 4; }
  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lowercase.
  [[nodiscard]] std::string to_string() const;

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

// A random (version 4) UUID from the system's random source. Any thread.
[[nodiscard]] Uuid new_uuid_v4();

// A time-ordered (version 7) UUID: milliseconds since the Unix epoch, then a
// counter, so ids made by this process are unique and rise in the order they
// are made, even within one millisecond. Any thread.
[[nodiscard]] Uuid new_uuid_v7();

// Reads one of the four text forms: 32 hexadecimal digits; the hyphenated
// 8-4-4-4-12 form; that form in curly braces; "urn:uuid:" (either case)
// before the hyphenated form. Digits of either case. None for anything else.
[[nodiscard]] std::optional<Uuid> parse_uuid(std::string_view text);

}  // namespace tessarine::analytics
