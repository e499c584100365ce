#pragma once

#include "framework/app.h"

// The volume and storage commands. Each runs as a task on a runtime worker.
namespace tessarine::lib {

// api -> the volumes as the platform lists them (an array also when nothing
// has been scanned). Nothing is cached.
void volumes_list(const framework::Invoke& invoke);
// api -> null at once; restarts the current scan's storage measurement, which
// the next tree_get reports (nothing happens when no scan exists).
void storage_refresh(const framework::Invoke& invoke);
// api -> always "snapshots_unavailable", after restarting the current scan's
// storage measurement (none when no scan exists). Thins nothing.
void thin_time_machine_snapshots(const framework::Invoke& invoke);

}  // namespace tessarine::lib
