#pragma once

#include "framework/app.h"

// The analytics commands: the setting, its status and the page's own events.
// Each looks up the managed Analytics state first.
namespace tessarine::lib {

// analytics, enabled (boolean) -> null; any failure of the setting answers
// "couldn't save analytics preference".
void analytics_set_enabled(const framework::Invoke& invoke);
// analytics -> {"enabled": <shared flag>, "configured": <has a backend>}.
void analytics_status(const framework::Invoke& invoke);
// analytics, event -> null once the event was read, whatever the hand-off
// does; an event that does not read is the argument error, nothing queued.
void analytics_track(const framework::Invoke& invoke);

}  // namespace tessarine::lib
