#pragma once

// The introspection of org.freedesktop.Notifications' Notify method, for the
// stand-in notification servers of the tests: Notify(app_name, replaces_id,
// app_icon, summary, body, actions, hints, expire_timeout) -> id.
namespace tessarine::testing {

inline constexpr const char* kNotificationsInterface =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
    "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method></interface></node>";

}  // namespace tessarine::testing
