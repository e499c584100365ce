#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// Shared by the fuzz targets: each defines LLVMFuzzerTestOneInput over one
// reader of outside data. A target fails (abort, which libFuzzer reports as
// a crash with the input) when a reader breaks a promise of its contract;
// the sanitizers catch the rest.
namespace tessarine::fuzz {

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Fails the run with `what` when `ok` is false.
inline void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

// A reader's failure names what went wrong and where, quoting at most a
// few bytes of the text and one string of it: its message is never much
// longer than the text, however the text is made (a syntax error once
// quoted megabytes of line feeds eight bytes each).
inline void require_short_failure(std::size_t text_bytes, std::size_t message_bytes) {
  require(message_bytes <= text_bytes + 512, "a failure's message is no longer than its text");
}

// The round trip of a reader and its writer: when `read` accepts `text`, what
// `write` makes of the value must read back to an equal value.
template <class Read, class Write>
void require_round_trip(std::string_view text, Read read, Write write, const char* what) {
  auto value = read(text);
  if (!value) return;
  auto again = read(write(*value));
  require(again && *again == *value, what);
}

}  // namespace tessarine::fuzz
