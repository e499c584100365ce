#pragma once

#include "framework/app.h"

// The commands of saved folder access and Full Disk Access, features of
// another platform: fixed refusals and empty records here. Each runs as a
// task on a runtime worker and reads APP_SANDBOX_CONTAINER_ID at every call.
namespace tessarine::lib {

// app, path -> null outside a store sandbox; inside, "folder bookmarks are
// only supported on macOS" (or the data folder's resolution error).
void saved_access_save(const framework::Invoke& invoke);
// app -> {"last": null, "paths": []}; inside a store sandbox, saved
// bookmarks are dropped from access-bookmarks.json first.
void saved_access_restore(const framework::Invoke& invoke);
// app, text (an object of title, instruction, footer, finder, done, or an
// array of those five strings) -> "Full Disk Access is only available on
// macOS", or "not available in the App Store version" in a store sandbox.
void request_full_disk_access(const framework::Invoke& invoke);

}  // namespace tessarine::lib

namespace tessarine::lib {

// api -> null once the scan's root has been measured again with
// administrator rights and grafted into its tree; otherwise the message of
// the re-measurement ("cancelled" when the prompt is declined). One request
// at a time: while one is under way another is refused at once with "a scan
// is already running", and the first goes on as it was (its window alone
// hears kAdminScanRunningEvent). Occupies its worker for the whole prompt and
// measurement.
void measure_admin_only(const framework::Invoke& invoke);

// -> null, having called off every request for administrator rights whose
// password prompt still shows (the measurement's and an update's install):
// each then answers "cancelled". A measurement already running as
// administrator is ended too; an install already running runs to its end.
void admin_prompt_cancel(const framework::Invoke& invoke);

}  // namespace tessarine::lib
