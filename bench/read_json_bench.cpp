// Times the strict JSON reader (framework::read_json) on texts of several
// shapes at 1, 2, 4 and 8 MiB and prints one JSON line per shape:
// {"shape":…,"ms_per_mib":[…],"ratio":…,"within_2x":…}
// ms_per_mib gives, for each size, the best of the runs' times divided by the
// size in MiB (the sizes take turns within each run); ratio is the largest of them over the smallest. Reading is
// meant to be linear in the size of the text whatever its shape, so the
// ratio stays under 2. The last shape is a syntax error at the end of the
// text, whose message must not grow with it.
//
// usage: read_json_bench [--runs N]
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/json.h"

namespace {

using tessarine::framework::kMaxJsonDepth;
using tessarine::framework::read_json;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Appends `piece(k)` for k = 0, 1, … while the text stays under `size`
// bytes less `reserve`.
void fill(std::string& text, std::size_t size, std::size_t reserve,
          const std::function<std::string(std::size_t)>& piece) {
  for (std::size_t k = 0;; ++k) {
    std::string next = piece(k);
    if (text.size() + next.size() + reserve > size) return;
    text += next;
  }
}

std::string many_keys(std::size_t size) {
  std::string text = "{";
  fill(text, size, 1, [](std::size_t k) {
    return (k == 0 ? "\"key" : ",\"key") + std::to_string(k) + "\":" + std::to_string(k);
  });
  return text + "}";
}

std::string numbers(std::size_t size) {
  std::string text = "[";
  fill(text, size, 1, [](std::size_t k) {
    const char* forms[] = {"1.5e300", "-42", "18446744073709551615", "0.000123", "-0"};
    return std::string(k == 0 ? "" : ",") + forms[k % 5];
  });
  return text + "]";
}

std::string escapes(std::size_t size) {
  std::string text = "[";
  fill(text, size, 1, [](std::size_t k) {
    return std::string(k == 0 ? "" : ",") + R"("a\"b\\c\n\t\u00e9\ud83d\ude00\/x")";
  });
  return text + "]";
}

// Arrays nested as deep as the reader allows, one after the other.
std::string deep_arrays(std::size_t size) {
  const std::size_t depth = kMaxJsonDepth - 1;
  const std::string block = std::string(depth, '[') + "0" + std::string(depth, ']');
  std::string text = "[";
  fill(text, size, 1, [&](std::size_t k) { return (k == 0 ? "" : ",") + block; });
  return text + "]";
}

// One value nested in objects as deep as the reader allows, every level of
// which gains members after the nested value: the members of all levels
// fill the size.
std::string nested_objects(std::size_t size) {
  const std::size_t depth = kMaxJsonDepth - 1;
  std::string text;
  for (std::size_t k = 0; k < depth; ++k) text += "{\"a\":";
  text += "0";
  const std::size_t per_level = (size - text.size()) / depth;
  std::string level;
  for (std::size_t k = 0; level.size() + 16 < per_level; ++k) {
    level += ",\"m" + std::to_string(k) + "\":" + std::to_string(k);
  }
  level += "}";
  for (std::size_t k = 0; k < depth; ++k) text += level;
  return text;
}

std::string long_string(std::size_t size) {
  std::string text = "\"";
  text.append(size - 2, 'a');
  return text + "\"";
}

// White space up to the end, then a wrong character.
std::string late_syntax_error(std::size_t size) {
  std::string text = "[";
  text.append(size - 2, '\n');
  return text + "x";
}

struct Shape {
  std::string_view name;
  std::string (*make)(std::size_t);
  bool valid;
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: read_json_bench [--runs N]\n");
      return 2;
    }
  }
  // Memory freed after a run stays with the process for the next, so that
  // the runs time the reader rather than the kernel handing out pages anew
  // (which a busy machine makes slow and uneven), as in a long-lived program.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const Shape shapes[] = {
      {"many_keys", many_keys, true},
      {"numbers", numbers, true},
      {"escapes", escapes, true},
      {"deep_arrays", deep_arrays, true},
      {"nested_objects_members_after", nested_objects, true},
      {"long_string", long_string, true},
      {"late_syntax_error", late_syntax_error, false},
  };
  int status = 0;
  constexpr std::size_t kSizes[] = {1, 2, 4, 8};
  for (const Shape& shape : shapes) {
    std::vector<std::string> texts;
    for (const std::size_t mib : kSizes) texts.push_back(shape.make(mib * kMiB));
    // The sizes take turns, so that a busy spell of the machine does not
    // fall on one size alone; each keeps its best time.
    std::vector<double> best(texts.size(), 0);
    std::size_t longest_error = 0;
    for (int run = 0; run < runs; ++run) {
      for (std::size_t k = 0; k < texts.size(); ++k) {
        const auto start = std::chrono::steady_clock::now();
        const auto read = read_json(texts[k]);
        const double ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
        if (read.has_value() != shape.valid) {
          std::fprintf(stderr, "%s at %zu MiB: %s\n", std::string(shape.name).c_str(), kSizes[k],
                       read ? "read" : read.error().message().c_str());
          return 1;
        }
        if (!read) longest_error = std::max(longest_error, read.error().message().size());
        best[k] = run == 0 ? ms : std::min(best[k], ms);
      }
    }
    std::vector<double> per_mib;
    for (std::size_t k = 0; k < texts.size(); ++k) {
      per_mib.push_back(best[k] / static_cast<double>(kSizes[k]));
    }
    const auto [low, high] = std::minmax_element(per_mib.begin(), per_mib.end());
    const double ratio = *high / *low;
    const bool within = ratio <= 2.0;
    if (!within) status = 1;
    std::printf("{\"shape\":\"%s\",\"ms_per_mib\":[%.2f,%.2f,%.2f,%.2f],\"ratio\":%.2f,"
                "\"within_2x\":%s",
                std::string(shape.name).c_str(), per_mib[0], per_mib[1], per_mib[2], per_mib[3],
                ratio, within ? "true" : "false");
    if (!shape.valid) std::printf(",\"error_bytes\":%zu", longest_error);
    std::printf("}\n");
  }
  return status;
}
