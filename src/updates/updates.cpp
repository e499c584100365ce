#include "updates/updates.h"

namespace tessarine::updates {

void setup_updater(framework::App&) {}

void start_update_installer(framework::App&) {}

}  // namespace tessarine::updates
