#pragma once

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"

// How the work of a fuzz target grows with its text. An input of the form
// "grow\n<before>\n<unit>\n<after>" stands, besides itself, for the texts
// made of <before>, <unit> repeated and <after> at sizes from 64 KiB up to
// the largest that TESSARINE_FUZZ_GROWTH names (bytes; unset or 0: not
// grown, so that fuzzing stays quick). The grown texts are where a reader's
// time per MiB must stay flat and its heap within 20 times the text; the
// seeds of such inputs lie in growth/NAME, replayed by the `growth` ctest run.
namespace tessarine::fuzz {

struct Grown {
  std::string_view before, unit, after;
};

// The parts of a grown input; none for any other input.
inline std::optional<Grown> grown_of(std::string_view text) {
  constexpr std::string_view kMark = "grow\n";
  if (!text.starts_with(kMark)) return std::nullopt;
  text.remove_prefix(kMark.size());
  const std::size_t first = text.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find('\n', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  Grown grown{text.substr(0, first), text.substr(first + 1, second - first - 1),
              text.substr(second + 1)};
  if (grown.unit.empty()) return std::nullopt;
  return grown;
}

// The unit of `grown` for its repetition `k`: each "{k}" in it written as k,
// each "{Nk}" (N decimal digits) as N times k, so that the records of a grown
// list can differ, and their numbers be multiples of one another.
inline std::string unit_at(std::string_view unit, std::uint64_t k) {
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t open = unit.find('{', at);
    const std::size_t close = open == std::string_view::npos ? open : unit.find("k}", open);
    std::uint64_t factor = 1;
    bool mark = close != std::string_view::npos;
    if (mark && close > open + 1) {
      const std::string_view digits = unit.substr(open + 1, close - open - 1);
      mark = digits.size() <= 9 && std::all_of(digits.begin(), digits.end(),
                                               [](char c) { return c >= '0' && c <= '9'; });
      if (mark) factor = std::strtoull(std::string(digits).c_str(), nullptr, 10);
    }
    if (!mark) {
      out += unit.substr(at, open == std::string_view::npos ? open : open + 1 - at);
      if (open == std::string_view::npos) return out;
      at = open + 1;
      continue;
    }
    out += unit.substr(at, open - at);
    out += std::to_string(factor * k);
    at = close + 2;
  }
}

// The text of `grown` of at most `bytes` bytes: the unit as often as fits.
inline std::string grow(const Grown& grown, std::size_t bytes) {
  std::string text(grown.before);
  const std::size_t limit = bytes > grown.after.size() ? bytes - grown.after.size() : 0;
  text.reserve(std::max(limit, text.size()) + grown.after.size());
  for (std::uint64_t k = 1;; ++k) {
    const std::string unit = unit_at(grown.unit, k);
    if (text.size() + unit.size() > limit) break;
    text += unit;
  }
  text += grown.after;
  return text;
}

// The largest grown text, from TESSARINE_FUZZ_GROWTH; 0 when not set.
inline std::size_t grown_limit() {
  const char* text = std::getenv("TESSARINE_FUZZ_GROWTH");
  return text == nullptr ? 0 : static_cast<std::size_t>(std::strtoull(text, nullptr, 10));
}

// The processor time this thread spends in `work`, in seconds: what other
// processes of a busy machine take does not count.
template <class Work>
double thread_seconds(Work&& work) {
  timespec start{}, end{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
  work();
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
  return static_cast<double>(end.tv_sec - start.tv_sec) +
         static_cast<double>(end.tv_nsec - start.tv_nsec) * 1e-9;
}

// Requires `work(text)` on the texts of `grown` at 64 KiB, 512 KiB, 1, 4 and
// 8 MiB, as far as `largest` bytes, to take no more than twice the time per
// byte of the smallest: each size's best of two runs, the sizes taking
// turns; a machine's busy spell is told from a reader's growth by measuring
// up to three times, and only growth seen every time fails. `work` weighs
// its own heap (HeapMeter) where it holds its promise on that.
template <class Work>
void require_linear(const Grown& grown, std::size_t largest, Work work, const char* what) {
  std::vector<std::string> texts;
  for (const std::size_t kib : {64, 512, 1024, 4096, 8192}) {
    const std::size_t bytes = std::size_t(kib) << 10;
    if (bytes > largest) break;
    texts.push_back(grow(grown, bytes));
  }
  if (texts.size() < 2 || texts.front().size() < (std::size_t{32} << 10)) return;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::vector<double> best(texts.size(), 0);
    for (int run = 0; run < 2; ++run) {
      for (std::size_t k = 0; k < texts.size(); ++k) {
        const double seconds = thread_seconds([&] { work(texts[k]); });
        best[k] = run == 0 ? seconds : std::min(best[k], seconds);
      }
    }
    const double base = best[0] / static_cast<double>(texts[0].size());
    double worst = 0;
    for (std::size_t k = 1; k < texts.size(); ++k) {
      worst = std::max(worst, best[k] / static_cast<double>(texts[k].size()) / base);
    }
    if (worst <= 2.0) return;
    std::fprintf(stderr, "time per byte grew %.2f times from %zu to %zu bytes\n", worst,
                 texts.front().size(), texts.back().size());
  }
  require(false, what);
}

}  // namespace tessarine::fuzz
