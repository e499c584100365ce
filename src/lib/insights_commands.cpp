#include "lib/insights_commands.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "ai/errors.h"
#include "ai/insights.h"
#include "ai/records.h"
#include "lib/command_body.h"

namespace tessarine::lib {

namespace {

// The work's result, or kAiProviderFailed when it ends in a fault: the
// invoke is answered either way and the blocking thread goes on serving.
ai::AiResult<ai::InsightsReply> run_guarded(api::Api& api, ai::AiState& ai_state,
                                            ai::Request request) {
  try {
    return ai::run_insights(api, ai_state, std::move(request));
  } catch (...) {
    return std::unexpected(ai::kAiProviderFailed);
  }
}

}  // namespace

void ai_insights(const framework::Invoke& invoke) {
  auto api = managed_state<api::Api>(invoke, "api");
  if (!bound(api, invoke)) return;
  auto ai_state = managed_state<ai::AiState>(invoke, "ai");
  if (!bound(ai_state, invoke)) return;
  auto request = ai::decode_insights_request(invoke.args());
  if (!bound(request, invoke)) return;
  auto runtime = invoke.app().runtime();
  // No runtime: the loop has ended; the dropped responder answers the invoke.
  if (!runtime) return;
  runtime->spawn_blocking([invoke, api = std::move(*api), ai_state = std::move(*ai_state),
                           request = std::move(*request)] {
    auto reply = run_guarded(*api, *ai_state, request);
    if (!reply) {
      invoke.responder().reject(std::string(reply.error()));
      return;
    }
    answer_json_text(invoke, ai::write_insights_reply(std::move(*reply)));
  });
}

}  // namespace tessarine::lib
