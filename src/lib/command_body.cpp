/*
 * Turns the result of a command's work into its answer: null, the unchanged error, or JSON text
 * moved on to the responder.
 */
#include "lib/command_body.h"

#include "lib/texts.h"

namespace tessarine::lib {

void answer_outcome(const framework::Invoke& invoke, const api::Outcome& outcome) {
  if (outcome) {
    invoke.responder().resolve(nullptr);
  } else {
    invoke.responder().reject(outcome.error());
  }
}

void answer_json_text(const framework::Invoke& invoke, std::string text) {
  invoke.responder().resolve_json_text(std::move(text));
}

}  // namespace tessarine::lib
