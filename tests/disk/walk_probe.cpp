// Scans the folder given as its argument with the Linux platform and prints
// one line: "state=<state> folders=N files=N bytes=N children=<names,...>".
// Tests run it where the test process itself cannot be, such as inside a
// private mount namespace.
#include <cstdio>
#include <latch>
#include <string>

#include "disk/scan.h"
#include "fs/platform.h"

int main(int argc, char** argv) {
  using namespace tessarine;
  if (argc != 2) {
    std::fprintf(stderr, "usage: walk_probe FOLDER\n");
    return 2;
  }
  std::latch finished(1);
  auto scan = disk::new_scan(
      argv[1], [&finished] { finished.count_down(); }, fs::make_platform());
  ThreadOwner owner;
  if (!disk::spawn_scan_thread(owner, scan)) return 1;
  finished.wait();
  owner.join();
  std::string children;
  for (const disk::NodeSlot& slot : scan->tree.load()->children) {
    if (!children.empty()) children += ",";
    children += slot.load()->name;
  }
  std::printf("state=%s folders=%llu files=%llu bytes=%llu children=%s\n",
              disk::debug_text(*scan->state.load()).c_str(),
              static_cast<unsigned long long>(scan->counters.folder_count.load()),
              static_cast<unsigned long long>(scan->counters.file_count.load()),
              static_cast<unsigned long long>(disk::total_size(*scan->tree.load())),
              children.c_str());
  return 0;
}
