#pragma once

#include "framework/app.h"

// The update commands. The check and the download wait for the network and
// for each other, so their work runs on the runtime's blocking pool.
namespace tessarine::lib {

// app, updates, manual (bool) -> UpdateStatus, or the error text.
void update_check(const framework::Invoke& invoke);
// app, version (string) -> null.
void update_dismiss(const framework::Invoke& invoke);
// updates, onProgress (channel) -> null, or "update_failed".
void update_download(const framework::Invoke& invoke);
// app, updates -> null (installing or restarting), "update_failed", or, when
// administrator rights were not had for a Debian package, "cancelled" or the
// refusal's text. Inline for an installer; on the blocking pool for a Debian
// package, whose installation is waited for.
void update_restart(const framework::Invoke& invoke);

}  // namespace tessarine::lib
