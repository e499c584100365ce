/*
 * Edits the calling thread's capability sets through the raw capget and capset system calls.
 */
#include "support/capabilities.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>

namespace tessarine::testing {
namespace {

struct Caps {
  // Pid 0 means the calling thread; version 3 splits each 64-bit set over two data elements.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
};

Caps read_caps() {
  Caps caps;
  if (syscall(SYS_capget, &caps.header, caps.data) != 0) throw std::runtime_error("capget failed");
  return caps;
}

}  // namespace

void drop_dac_capabilities() {
  Caps caps = read_caps();
  // The capabilities are numbers 1 and 2, so the mask is 6, within data[0].
  const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
  caps.data[0].effective &= ~mask;
  caps.data[0].permitted &= ~mask;
  caps.data[0].inheritable &= ~mask;
  if (syscall(SYS_capset, &caps.header, caps.data) != 0) throw std::runtime_error("capset failed");
}

bool can_bypass_permissions() {
  Caps caps = read_caps();
  return (caps.data[0].effective & (1u << CAP_DAC_OVERRIDE)) != 0;
}

}  // namespace tessarine::testing
