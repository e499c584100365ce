/*
 * Keeps a thread's full name in thread-local storage and gives the system a shortened copy.
 */
#include "base/thread_name.h"

#include <pthread.h>

namespace tessarine {
namespace {
constexpr std::size_t kMaxOsName = 15;
thread_local std::string t_name;
}  // namespace

std::string short_thread_name(std::string_view full) {
  if (full.size() <= kMaxOsName) return std::string(full);
  std::string_view name = full;
  if (name.starts_with("tessarine-")) name.remove_prefix(10);
  // "tessarine-disk-scan-worker" is still 16 bytes here as "disk-scan-worker", so it becomes
  // "scan-worker".
  if (name.size() > kMaxOsName) {
    auto dash = name.find('-');
    if (dash != std::string_view::npos && dash + 1 < name.size()) name.remove_prefix(dash + 1);
  }
  return std::string(name.substr(0, kMaxOsName));
}

void set_thread_name(std::string_view full) {
  t_name = std::string(full);
  // The call refuses a name over 15 bytes rather than cutting it.
  pthread_setname_np(pthread_self(), short_thread_name(full).c_str());
}

const std::string& current_thread_name() { return t_name; }

}  // namespace tessarine
