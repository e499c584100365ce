// The update manifest as the update check reads a server's answer.
#include "framework/updater.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  auto found = framework::read_manifest(fuzz::text_of(data, size), "1.0.2", false);
  if (found && found->has_value()) {
    const framework::UpdateRecord& record = **found;
    fuzz::require(record.url.starts_with("https://"), "an offered package is fetched over HTTPS");
  }
  return 0;
}
