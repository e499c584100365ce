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

}  // namespace tessarine::fuzz
