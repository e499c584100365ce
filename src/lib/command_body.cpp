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

void answer_json_text(const framework::Invoke& invoke, std::string_view text) {
  try {
    invoke.responder().resolve(framework::Json::parse(text));
  } catch (const framework::Json::exception& e) {
    invoke.responder().reject(std::string(texts::kJsonError) + e.what());
  }
}

}  // namespace tessarine::lib
