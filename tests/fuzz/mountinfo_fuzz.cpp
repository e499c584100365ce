// /proc/self/mountinfo: no mount point, root, type or source holds a NUL.
#include "fs/posix/volumes.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessarine;
  for (const fs::posix::MountInfo& m : fs::posix::parse_mountinfo(fuzz::text_of(data, size))) {
    for (const std::string* field : {&m.root, &m.mount_point, &m.fs_type, &m.source}) {
      fuzz::require(field->find('\0') == std::string::npos, "no NUL in a mount's fields");
    }
  }
  return 0;
}
