#include "fs/platform.h"

namespace tessarine::fs {

ActionResult Platform::open_notification_settings() {
  return open_item(kNotificationSettingsAddress);
}

std::atomic<std::uint64_t>& standard_listings() {
  static std::atomic<std::uint64_t> count{0};
  return count;
}

}  // namespace tessarine::fs
