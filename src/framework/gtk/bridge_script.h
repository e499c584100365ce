#pragma once

#include <string>
#include <string_view>

namespace tessarine::framework::gtk {

// The page side of the protocol, injected at document start into the
// program's own pages before any page script: window.__TESSARINE__ with
// label, invoke, listen, emit, emitTo and Channel, and the delivery function
// the native side calls. `label` becomes a JSON string in the script.
[[nodiscard]] std::string bridge_script(std::string_view label);

}  // namespace tessarine::framework::gtk
