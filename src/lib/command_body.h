#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "api/api.h"
#include "base/error.h"
#include "framework/app.h"
#include "framework/json.h"
#include "framework/texts.h"

// What every command body shares: looking up managed state, answering a
// binding failure, and turning a work's result into the answer. Any thread.
namespace tessarine::lib {

// The managed state of type T, or the framework's state-not-managed text
// naming `key` and the invoked command.
template <class T>
[[nodiscard]] Result<std::shared_ptr<T>> managed_state(const framework::Invoke& invoke,
                                                       std::string_view key) {
  if (auto state = invoke.app().template state<T>()) return state;
  return fail(framework::texts::state_not_managed(key, invoke.command()), Errc::InvalidArgument);
}

// True when `value` was bound; otherwise answers the invoke with its error
// text and returns false (the body then stops).
template <class T>
[[nodiscard]] bool bound(const Result<T>& value, const framework::Invoke& invoke) {
  if (value) return true;
  invoke.responder().reject(value.error().message());
  return false;
}

// Unit-or-error: null on success, the work's message unchanged otherwise.
void answer_outcome(const framework::Invoke& invoke, const api::Outcome& outcome);

// Answers with JSON text a writer produced (valid JSON in UTF-8), handed to
// the page as it stands: never parsed again, keys in the order written.
void answer_json_text(const framework::Invoke& invoke, std::string text);

}  // namespace tessarine::lib
