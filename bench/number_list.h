// Reading a bench's comma-separated list of counts ("64,512,1024").
#pragma once

#include <cstddef>
#include <cstdlib>
#include <vector>

namespace bench {

// The positive numbers of `text`, read as far as they are one; empty when
// the first is none.
inline std::vector<std::size_t> number_list(const char* text) {
  std::vector<std::size_t> numbers;
  for (const char* p = text; *p != '\0';) {
    char* end = nullptr;
    const unsigned long number = std::strtoul(p, &end, 10);
    if (end == p || number == 0) break;
    numbers.push_back(number);
    p = *end == ',' ? end + 1 : end;
  }
  return numbers;
}

}  // namespace bench
