// results.json, as the application reads the administrator child's answer:
// every record it accepts is one of the two a child writes (a tree with its
// size, or a reason with neither), whatever it accepts is written back and
// read again, a failure's message stays short, and the reading holds at most 20 times the text when it is
// bounded as the window bounds it, by the paths asked (here one for every
// 64 bytes of text: a record takes some 200 bytes however short its text).
#include "access/admin_files.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  const std::string_view text = fuzz::text_of(data, size);
  const std::size_t paths_asked = 1 + size / 64;
  {
    const fuzz::HeapMeter meter;
    auto bounded = access::read_results(text, paths_asked);
    meter.require_within(size, "reading results.json holds at most 20 times its text");
    fuzz::require(!bounded || bounded->size() <= paths_asked, "no more results than paths asked");
  }
  auto results = access::read_results(text);
  if (!results) {
    fuzz::require_short_failure(size, results.error().chain().size());
    return 0;
  }
  for (const fs::Measured& record : *results) {
    const bool measured = record.tree && record.size && record.reason.empty();
    const bool refused = !record.tree && !record.size && !record.reason.empty();
    fuzz::require(measured || refused, "a record is a tree with its size, or a reason with neither");
  }
  const std::string written = access::write_results(*results);
  auto again = access::read_results(written);
  fuzz::require(again && again->size() == results->size(), "results.json reads back");
  fuzz::require(access::write_results(*again) == written, "results.json writes the same twice");
  return 0;
}
