/*
 * Handles the commands for saved folder access, the Full Disk Access panel and measuring with
 * administrator rights. A handler fetches its arguments or managed state, leaves as soon as bound
 * turns one down, and then passes the work to the access functions, whose outcome becomes the
 * reply. The panel texts are checked by hand in panel_text_from, so a malformed value is named
 * precisely. Measuring and cancelling are separate commands that meet only in shared managed
 * state: the cancel flips the switch while the measurement still occupies its own worker.
 */
#include "lib/access_commands.h"

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "access/admin_launch.h"
#include "access/admin_measure.h"
#include "access/folder_access.h"
#include "api/api.h"
#include "base/stop_switch.h"
#include "framework/args.h"
#include "lib/command_body.h"
#include "lib/names.h"

namespace tessarine::lib {

namespace {
constexpr std::string_view kPath = "path";
constexpr std::string_view kText = "text";
// The order is a contract: position i here fills fields[i], and the fields become PanelText's
// members in that order. The array form of the argument follows it too, and the length message
// below spells out the 5.
constexpr std::array<std::string_view, 5> kPanelFields = {"title", "instruction", "footer",
                                                          "finder", "done"};

// Returns a callable, so the data folder is looked up only if the access code asks for it. The app
// is captured by copy, since the callable outlives this function's reference parameter.
access::DataDir data_dir_of(const framework::App& app) {
  return [app] { return app.roaming_data_dir(); };
}

// The reason a value is not a PanelText, or the texts.
Result<access::PanelText> panel_text_from(const framework::Json& value) {
  std::array<std::string, 5> fields;
  auto text_of = [](const framework::Json& v) -> Result<std::string> {
    if (!v.is_string()) {
      return fail("invalid type: " + framework::args_detail::json_type_name(v) +
                  ", expected a string");
    }
    return v.get<std::string>();
  };
  if (value.is_object()) {
    for (std::size_t i = 0; i < kPanelFields.size(); ++i) {
      // Fields are checked in the order of kPanelFields and the first problem is reported:
      // {"title": "a"} gives "missing field `instruction`". Unknown keys are ignored.
      auto it = value.find(kPanelFields[i]);
      if (it == value.end()) return fail("missing field `" + std::string(kPanelFields[i]) + "`");
      auto text = text_of(*it);
      if (!text) return std::unexpected(text.error());
      fields[i] = std::move(*text);
    }
  } else if (value.is_array()) {
    // The array form must have exactly five elements; four give "invalid length 4" before any
    // element is looked at.
    if (value.size() != kPanelFields.size()) {
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected struct PanelText with 5 elements");
    }
    for (std::size_t i = 0; i < kPanelFields.size(); ++i) {
      auto text = text_of(value[i]);
      if (!text) return std::unexpected(text.error());
      fields[i] = std::move(*text);
    }
  } else {
    return fail("invalid type: " + framework::args_detail::json_type_name(value) +
                ", expected struct PanelText");
  }
  return access::PanelText{std::move(fields[0]), std::move(fields[1]), std::move(fields[2]),
                           std::move(fields[3]), std::move(fields[4])};
}

// The `text` argument of request_full_disk_access, with the binding texts.
Result<access::PanelText> panel_text_from_invoke(const framework::Invoke& invoke) {
  // Taken as raw JSON so that panel_text_from can judge its shape; its reason is then wrapped with
  // the argument and command names.
  auto value = framework::required_arg<framework::Json>(invoke.args(), invoke.command(), kText);
  if (!value) return std::unexpected(value.error());
  auto text = panel_text_from(*value);
  if (!text) {
    return fail(framework::texts::invalid_args(kText, invoke.command(), text.error().message()),
                Errc::InvalidArgument);
  }
  return text;
}
}  // namespace

void saved_access_save(const framework::Invoke& invoke) {
  framework::App app = invoke.app();
  auto path = framework::required_path_arg(invoke.args(), invoke.command(), kPath);
  if (!bound(path, invoke)) return;
  auto saved = access::save_folder_access(sandboxed(), data_dir_of(app), *path);
  answer_outcome(invoke, saved);
}

void saved_access_restore(const framework::Invoke& invoke) {
  framework::App app = invoke.app();
  answer_json_text(invoke, access::access_restore_json(
                               access::restore_folder_access(sandboxed(), data_dir_of(app))));
}

void request_full_disk_access(const framework::Invoke& invoke) {
  framework::App app = invoke.app();
  auto text = panel_text_from_invoke(invoke);
  if (!bound(text, invoke)) return;
  // There is no success path: the text returned is the refusal. The argument is still checked
  // first, so a malformed one gets an argument error instead.
  invoke.responder().reject(access::open_full_disk_access(sandboxed(), *text));
}

void measure_admin_only(const framework::Invoke& invoke) {
  auto api = managed_state<api::Api>(invoke, "api");
  if (!bound(api, invoke)) return;
  // One request at a time: the window that asked hears when the password
  // was accepted, and a second request is refused at once, leaving the
  // first's listener in place.
  auto running = invoke.app().state<access::AdminRunningSignal>();
  // The listener holds its own copy of the window, so it does not depend on the invoke. A failed
  // emit is ignored, as the event only informs the page and must not affect the measurement.
  const access::AdminRunningSignal::Listener listener = std::make_shared<const std::function<void()>>(
      [window = invoke.window()] { (void)window.emit(kAdminScanRunningEvent, nullptr); });
  // Without a registered signal the measurement goes ahead with no event. With one, an empty
  // result from take means another request holds it, and this one is refused below.
  std::optional<access::AdminRunningSignal::Request> request =
      running ? running->take(listener) : std::nullopt;
  if (running && !request) {
    invoke.responder().reject(std::string(api::kScanRunning));
    return;
  }
  auto outcome = access::run_admin_measurement(**api);
  // Released before the answer goes out: a page that asks again on receiving the reply would
  // otherwise find the signal still taken and be refused.
  request.reset();
  answer_outcome(invoke, outcome);
}

// Replies null once the switch is flipped, whether or not a prompt was showing; the requests
// called off answer through their own commands.
void admin_prompt_cancel(const framework::Invoke& invoke) {
  auto prompts = managed_state<StopSwitch>(invoke, "admin prompts");
  if (!bound(prompts, invoke)) return;
  (*prompts)->flip();
  invoke.responder().resolve(nullptr);
}

}  // namespace tessarine::lib
