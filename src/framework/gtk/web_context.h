#pragma once

#include <webkit2/webkit2.h>

#include <functional>

#include "framework/backend.h"
#include "framework/config.h"

// The web context that every window's web view shares. Main thread only.
namespace tessarine::framework::gtk {

// A new web context (the caller owns a reference): local storage under the
// local application-data folder ("webview"), the cache under the cache
// folder, and the program's scheme (kScheme, secure and CORS-enabled) served
// from `host`'s assets with its content security policy on every response.
// With `automation`, WebKitWebDriver sessions are allowed; a session drives
// the web view that `automation_view` answers (null: none). `host` and
// `context` must outlive the web context.
[[nodiscard]] WebKitWebContext* new_web_context(BackendHost& host, const AppContext& context,
                                                bool automation,
                                                std::function<WebKitWebView*()> automation_view);

}  // namespace tessarine::framework::gtk
