#include "access/admin_child.h"

namespace tessarine::access {

std::string admin_usage() {
  return "usage: " + std::string(kMeasureAsAdmin) + " <paths file> <output file> [<app pid>]";
}

Result<void> run_admin_child(const std::vector<std::string>&) {
  // The measurement itself comes with the administrator measurement work.
  return fail(admin_usage(), Errc::InvalidArgument);
}

}  // namespace tessarine::access
