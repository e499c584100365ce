// The framework's own commands ("plugin:<facility>|<command>") that the page
// calls, after the grant check. Each answers its invoke exactly once. Runs on
// the main thread.
//
// Arguments (JSON objects) and answers, as the page's bridge sends them:
//   plugin:app|version                 {}                          -> "1.0.2"
//   plugin:event|listen                {event, handler: number}    -> handler
//   plugin:event|unlisten              {event, eventId: number}    -> null
//   plugin:event|emit                  {event, payload?}           -> null (every window)
//   plugin:event|emit_to               {target: label, event, payload?} -> null
//   plugin:window|hide                 {}                          -> null (the sending window)
//   plugin:window|is_focused           {}                          -> boolean
//   plugin:window|set_progress_bar     {value: {status: "none"|"normal"|"indeterminate"|
//                                        "paused"|"error", progress?: 0..100}} -> null
//   plugin:dialog|open                 {options: {directory?, multiple?, defaultPath?, title?}}
//                                      -> path, [paths] (multiple) or null when cancelled;
//                                      paths in their text form (base/path_text.h)
//   plugin:dialog|message              {message, title?, kind?: "info"|"warning"|"error",
//                                        okButtonLabel?} -> null once dismissed
//   plugin:clipboard-manager|write_text {text}                     -> null
//   plugin:menu|popup                  {items: [entry...], at?: {x, y}} -> chosen id or null
//       entry: {kind: "item", id, text, enabled?, icon?: {width, height, rgba: [bytes]}}
//            | {kind: "separator"}
// A window operation always acts on the window whose web view sent the call;
// a `label` the page adds is ignored. Every other granted key answers
// "Command <key> not found".

#include <algorithm>
#include <cctype>

#include "base/path_text.h"
#include "framework/app_core.h"
#include "framework/args.h"
#include "framework/texts.h"

namespace tessarine::framework::detail {
namespace {

using Handler = void (*)(AppCore&, const std::string& label, const std::string& name,
                         const Json& args, const Responder& responder);

// Checks one parsed argument. On false the invoke has already been rejected with the parse error,
// so the caller must return without touching the responder again; on true nothing has been
// answered yet.
template <class T>
bool bound(const Result<T>& value, const Responder& responder) {
  if (value) return true;
  responder.reject(value.error().message());
  return false;
}

// Ends an invoke whose command yields no value: null on success, the error's message otherwise. It
// answers in both cases, so it has to be the last use of the responder on its path.
void answer(const Result<void>& result, const Responder& responder) {
  if (result) {
    responder.resolve(nullptr);
  } else {
    responder.reject(result.error().message());
  }
}

std::string lower(std::string s) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // the bytes of non-ASCII text become where char is signed.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The answer is rebuilt from the parsed version's fields, not taken from the configuration's text.
// The unnamed parameters are there because the command table needs one signature for all handlers.
void app_version(AppCore& core, const std::string&, const std::string&, const Json&,
                 const Responder& responder) {
  responder.resolve(core.context_.package.version.to_string());
}

// Both arguments and the event name are checked before windows_ is touched, so a refused call
// leaves no listener entry behind.
void event_listen(AppCore& core, const std::string& label, const std::string& name,
                  const Json& args, const Responder& responder) {
  auto event = required_arg<std::string>(args, name, "event");
  if (!bound(event, responder)) return;
  auto handler = required_arg<std::uint64_t>(args, name, "handler");
  if (!bound(handler, responder)) return;
  if (!valid_event_name(*event)) {
    responder.reject(
        "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    return;
  }
  // The page's own handler number serves as the listener's id. It is sent back as the answer, and
  // event_unlisten later expects the same number as eventId.
  core.windows_[label].listeners[*event].insert(*handler);
  responder.resolve(*handler);
}

// Removing a listener that is not there still answers null, so the page may repeat the call or
// send it after the listener is gone.
void event_unlisten(AppCore& core, const std::string& label, const std::string& name,
                    const Json& args, const Responder& responder) {
  auto event = required_arg<std::string>(args, name, "event");
  if (!bound(event, responder)) return;
  auto id = required_arg<std::uint64_t>(args, name, "eventId");
  if (!bound(id, responder)) return;
  auto& listeners = core.windows_[label].listeners;
  if (auto it = listeners.find(*event); it != listeners.end()) {
    it->second.erase(*id);
    // Dropping the emptied set means this removal leaves no event behind without a handler. The
    // iterator is not used after the erase.
    if (it->second.empty()) listeners.erase(it);
  }
  responder.resolve(nullptr);
}

void event_emit(AppCore& core, const std::string&, const std::string& name, const Json& args,
                const Responder& responder) {
  auto event = required_arg<std::string>(args, name, "event");
  if (!bound(event, responder)) return;
  // A missing payload becomes JSON null, so listeners cannot tell it from a payload that was sent
  // as null.
  Json payload = args.is_object() && args.contains("payload") ? args["payload"] : Json();
  // An empty target addresses every window, where event_emit_to passes one label to the same emit.
  answer(core.emit(std::nullopt, *event, payload), responder);
}

// Sends an event to one window. Both arguments must be present before the form of the target is
// examined, so a call with a malformed target and no event is rejected for the event.
void event_emit_to(AppCore& core, const std::string&, const std::string& name, const Json& args,
                   const Responder& responder) {
  auto target = required_arg<Json>(args, name, "target");
  if (!bound(target, responder)) return;
  auto event = required_arg<std::string>(args, name, "event");
  if (!bound(event, responder)) return;
  std::string label;
  // The target may be the label itself, "main", or an object that carries it, {"label": "main"};
  // other members of the object are ignored. Anything else is rejected.
  if (target->is_string()) {
    label = target->get<std::string>();
  } else if (target->is_object() && target->contains("label") && (*target)["label"].is_string()) {
    label = (*target)["label"].get<std::string>();
  } else {
    responder.reject(texts::invalid_args("target", name, "expected a window label"));
    return;
  }
  Json payload = args.contains("payload") ? args["payload"] : Json();
  answer(core.emit(label, *event, payload), responder);
}

void window_hide(AppCore& core, const std::string& label, const std::string&, const Json&,
                 const Responder& responder) {
  answer(core.backend_->hide(label), responder);
}

// Cannot end through answer(), which takes only results without a value, so the error and the
// boolean are handled here.
void window_is_focused(AppCore& core, const std::string& label, const std::string&, const Json&,
                       const Responder& responder) {
  auto focused = core.backend_->is_focused(label);
  if (!focused) {
    responder.reject(focused.error().message());
    return;
  }
  responder.resolve(*focused);
}

// Builds a ProgressState from the members of the value argument, not from the top-level arguments.
// The backend is called only once all of it has been accepted, so a rejected call leaves the
// window's progress as it was.
void window_set_progress_bar(AppCore& core, const std::string& label, const std::string& name,
                             const Json& args, const Responder& responder) {
  auto value = required_arg<Json>(args, name, "value");
  if (!bound(value, responder)) return;
  ProgressState state;
  auto status = optional_arg<std::string>(*value, name, "status");
  if (!bound(status, responder)) return;
  auto progress = optional_arg<std::uint64_t>(*value, name, "progress");
  if (!bound(progress, responder)) return;
  // A missing status counts as "none". Lowering the case lets "Paused" match as well as "paused".
  const std::string s = lower(status->value_or("none"));
  if (s == "none") {
    state.status = ProgressState::Status::None;
  } else if (s == "normal") {
    state.status = ProgressState::Status::Normal;
  } else if (s == "indeterminate") {
    state.status = ProgressState::Status::Indeterminate;
  } else if (s == "paused") {
    state.status = ProgressState::Status::Paused;
  } else if (s == "error") {
    state.status = ProgressState::Status::Error;
  } else {
    // Only a status that was present gets here, since a missing one became "none" above; that is
    // what makes dereferencing the optional valid. The message quotes the page's own spelling, not
    // the lowered one.
    responder.reject(
        texts::invalid_args("value", name, "unknown progress status " + *status.value()));
    return;
  }
  // The first dereference opens the Result, the second the optional inside it. Values above 100
  // are capped rather than refused, so 250 becomes 100, and a missing progress stays unset.
  if (*progress) state.progress = std::min<std::uint64_t>(**progress, 100);
  answer(core.backend_->set_progress(label, state), responder);
}

void dialog_open(AppCore& core, const std::string& label, const std::string& name, const Json& args,
                 const Responder& responder) {
  auto options = optional_arg<Json>(args, name, "options");
  if (!bound(options, responder)) return;
  // Without options the defaults below come from an empty object: a single file, no starting path
  // and an empty title.
  const Json o = options->value_or(Json::object());
  OpenDialogOptions open;
  auto directory = optional_arg<bool>(o, name, "directory");
  auto multiple = optional_arg<bool>(o, name, "multiple");
  auto default_path = optional_path_arg(o, name, "defaultPath");
  auto title = optional_arg<std::string>(o, name, "title");
  // All four are parsed first, then checked in a chain that stops at the first failure. With both
  // directory and title malformed, only the error for directory is sent, which keeps the invoke to
  // one answer.
  if (!bound(directory, responder) || !bound(multiple, responder) ||
      !bound(default_path, responder) || !bound(title, responder)) {
    return;
  }
  open.directory = directory->value_or(false);
  open.multiple = multiple->value_or(false);
  open.default_path = *default_path;
  open.title = title->value_or("");
  // The callback holds copies of the responder and of the multiple flag and no reference to this
  // function's locals, so it may run after the function has returned.
  core.backend_->open_dialog(
      label, open,
      [responder, multiple = open.multiple](std::optional<std::vector<std::string>> paths) {
        // An empty selection is answered like a cancelled dialog. This test also guarantees that
        // front() below has an element to return.
        if (!paths || paths->empty()) {
          responder.resolve(nullptr);
        } else if (multiple) {
          // With multiple set the answer is an array even for one chosen path, so its shape
          // depends on the request and not on the number of paths.
          Json texts = Json::array();
          for (const std::string& path : *paths) texts.push_back(path_text(path));
          responder.resolve(std::move(texts));
        } else {
          responder.resolve(path_text(paths->front()));
        }
      });
}

// Shows a message and answers from the callback, so the page's call stays pending until the
// backend reports that the dialog is done. An empty ok_label leaves the button's text to the
// toolkit.
void dialog_message(AppCore& core, const std::string& label, const std::string& name,
                    const Json& args, const Responder& responder) {
  auto message = required_arg<std::string>(args, name, "message");
  auto title = optional_arg<std::string>(args, name, "title");
  auto kind = optional_arg<std::string>(args, name, "kind");
  auto ok = optional_arg<std::string>(args, name, "okButtonLabel");
  if (!bound(message, responder) || !bound(title, responder) || !bound(kind, responder) ||
      !bound(ok, responder)) {
    return;
  }
  MessageDialogOptions options;
  options.message = *message;
  options.title = title->value_or("");
  options.ok_label = ok->value_or("");
  const std::string k = lower(kind->value_or("info"));
  // An unknown kind falls back to Info without an error, unlike an unknown progress status, which
  // is rejected.
  options.kind = k == "error"     ? MessageDialogOptions::Kind::Error
                 : k == "warning" ? MessageDialogOptions::Kind::Warning
                                  : MessageDialogOptions::Kind::Info;
  core.backend_->message_dialog(label, options, [responder] { responder.resolve(nullptr); });
}

// The backend returns its result directly, so the invoke is answered before this returns; the
// dialogs and the popup menu answer from a callback instead.
void clipboard_write_text(AppCore& core, const std::string&, const std::string& name,
                          const Json& args, const Responder& responder) {
  auto text = required_arg<std::string>(args, name, "text");
  if (!bound(text, responder)) return;
  answer(core.backend_->write_clipboard_text(*text), responder);
}

// Converts the page's item list into menu entries in the same order. The first malformed item
// fails the whole list, so a menu is never shown with entries missing. It only returns the error;
// menu_popup does the rejecting.
Result<std::vector<MenuEntry>> popup_entries(const Json& items, const std::string& name) {
  if (!items.is_array()) return fail(texts::invalid_args("items", name, "expected a sequence"));
  std::vector<MenuEntry> entries;
  for (const Json& item : items) {
    if (!item.is_object())
      return fail(texts::invalid_args("items", name, "expected a map per item"));
    // A missing or non-string kind means "item", and so does any string other than "separator",
    // since nothing else is compared. Such an entry must therefore carry an id and a text.
    const std::string kind = item.contains("kind") && item["kind"].is_string()
                                 ? item["kind"].get<std::string>()
                                 : "item";
    if (kind == "separator") {
      entries.push_back(MenuEntry::separator());
      continue;
    }
    auto id = required_arg<std::string>(item, name, "id");
    if (!id) return std::unexpected(id.error());
    auto text = required_arg<std::string>(item, name, "text");
    if (!text) return std::unexpected(text.error());
    auto enabled = optional_arg<bool>(item, name, "enabled");
    if (!enabled) return std::unexpected(enabled.error());
    MenuEntry entry = MenuEntry::item(*id, *text, enabled->value_or(true));
    // An icon given as null is treated like one left out, and the entry goes without.
    if (item.contains("icon") && !item["icon"].is_null()) {
      const Json& icon = item["icon"];
      auto width = required_arg<std::uint32_t>(icon, name, "width");
      if (!width) return std::unexpected(width.error());
      auto height = required_arg<std::uint32_t>(icon, name, "height");
      if (!height) return std::unexpected(height.error());
      auto rgba = required_arg<std::vector<std::uint8_t>>(icon, name, "rgba");
      if (!rgba) return std::unexpected(rgba.error());
      // The limits are tested before the product, and the product is computed in size_t, so it
      // cannot overflow: at most 256 x 256 x 4 = 262,144 bytes. A 16 x 16 icon must bring exactly
      // 1,024, which keeps RgbaImage's rule of four bytes per pixel.
      if (*width == 0 || *height == 0 || *width > 256 || *height > 256 ||
          rgba->size() != std::size_t{*width} * *height * 4) {
        return fail(texts::invalid_args("icon", name, "the RGBA data does not match the size"));
      }
      entry.icon = RgbaImage{*width, *height, std::move(*rgba)};
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The invoke is answered once, either by a rejection here before the menu opens or by the callback
// when the user chooses or dismisses.
void menu_popup(AppCore& core, const std::string& label, const std::string& name, const Json& args,
                const Responder& responder) {
  auto items = required_arg<Json>(args, name, "items");
  if (!bound(items, responder)) return;
  auto entries = popup_entries(*items, name);
  if (!bound(entries, responder)) return;
  double x = 0;
  double y = 0;
  // The position is optional, and so is each coordinate by itself: {x: 40} pops up at (40, 0), and
  // an "at" that is not an object gives (0, 0).
  if (args.contains("at") && args["at"].is_object()) {
    const Json& at = args["at"];
    if (at.contains("x") && at["x"].is_number()) x = at["x"].get<double>();
    if (at.contains("y") && at["y"].is_number()) y = at["y"].get<double>();
  }
  core.backend_->popup_menu(label, *entries, x, y, [responder](std::optional<std::string> chosen) {
    if (chosen) {
      responder.resolve(*chosen);
    } else {
      responder.resolve(nullptr);
    }
  });
}

// One row of the dispatch table: the full key as the page sends it, the function that answers it,
// and the service it depends on. Without a service the command does not depend on what services_
// holds.
struct Command {
  std::string_view key;
  Handler handler;
  std::optional<Service> service;
};

// Searched from the top by exact key, so the order of rows carries no meaning. A new command needs
// a row here and also a grant, because the grant check runs before the search.
constexpr Command kCommands[] = {
    {"plugin:app|version", app_version, std::nullopt},
    {"plugin:clipboard-manager|write_text", clipboard_write_text, Service::Clipboard},
    {"plugin:dialog|message", dialog_message, Service::Dialogs},
    {"plugin:dialog|open", dialog_open, Service::Dialogs},
    {"plugin:event|emit", event_emit, std::nullopt},
    {"plugin:event|emit_to", event_emit_to, std::nullopt},
    {"plugin:event|listen", event_listen, std::nullopt},
    {"plugin:event|unlisten", event_unlisten, std::nullopt},
    {"plugin:menu|popup", menu_popup, std::nullopt},
    {"plugin:window|hide", window_hide, std::nullopt},
    {"plugin:window|is_focused", window_is_focused, std::nullopt},
    {"plugin:window|set_progress_bar", window_set_progress_bar, std::nullopt},
};

}  // namespace

void AppCore::run_framework_command(const std::string& label, const std::string& key,
                                    const Json& args, const Responder& responder, bool app_origin) {
  // Checked before the search, so a key without a grant gets the same refusal whether or not a
  // command exists under it.
  if (!context_.authority.allows(key, label, app_origin)) {
    responder.reject(texts::not_allowed_by_acl(key));
    return;
  }
  for (const Command& c : kCommands) {
    if (c.key != key) continue;
    // Leaving the loop here reaches the rejection at the end, so a command whose service is not in
    // services_ answers exactly like an unknown key.
    if (c.service && services_.count(*c.service) == 0) break;
    // The handlers get the part after the bar for their argument errors: "plugin:window|hide"
    // gives "hide". The key has just matched a table row, and each row contains a bar, so find
    // succeeds.
    const std::string name = key.substr(key.find('|') + 1);
    c.handler(*this, label, name, args, responder);
    // From here the handler owns the answer. Returning at once keeps the final rejection from
    // answering a second time.
    return;
  }
  responder.reject(texts::command_not_found(key));
}

}  // namespace tessarine::framework::detail
