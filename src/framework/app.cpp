/*
 * Joins the pages' scripts, the application's handlers and a windowing backend. A page's message
 * is checked for size, parsed and dispatched to a handler, whose Responder answers it once; the
 * answer is posted to the main thread and dropped if the window has loaded another page since. The
 * window table has no lock, so App and Window reach it through on_main or a posted task, while the
 * runtime and the managed states are guarded by a mutex. Builder collects the handlers and makes
 * the core, run enters the backend's loop, and on_started then creates the windows and calls the
 * set-up functions before it reports Ready.
 */
#include "framework/app.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "base/log.h"
#include "base/user_folders.h"
#include "framework/app_core.h"
#include "framework/args.h"
#include "framework/build_kind.h"
#include "framework/invoke_envelope.h"
#include "framework/texts.h"

namespace tessarine::framework {

namespace detail {
namespace {
constexpr std::string_view kLogTarget = "tessarine_lib::framework";
// The reason an invoke is refused when its request id is neither a string
// nor an integer.
constexpr std::string_view kInvalidRequestId = "the request id must be a string or an integer";
}  // namespace

// Accepts ASCII letters, digits and the four signs below: `scan:done` passes, while `scan.done`,
// an empty name or one with a non-ASCII byte does not.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Runs when the last Responder of a request goes. A request nobody answered is refused here with
// its command's name, so that a handler which drops its responder still gives the page an outcome.
ResponderState::~ResponderState() {
  if (!answered.load(std::memory_order_acquire)) answer(false, texts::command_dropped(command));
}

bool ResponderState::answer(bool ok, Json value) {
  return answer_text(ok, script_json(value));
}

bool ResponderState::answer_text(bool ok, std::string_view value_text) {
  // The exchange claims the answer: of two threads answering at once, just one sees false and goes
  // on. The result tells who came first, not whether the page got the answer, so it is true even
  // when the core is gone.
  if (answered.exchange(true, std::memory_order_acq_rel)) return false;
  if (auto c = core.lock()) {
    // {"kind":"answer","id":…,"ok":…,"value":…}, the value spliced in as text.
    const std::string id_text = script_json(id);
    std::string message;
    // The fixed parts take at most 43 characters (22 up to the id, 20 around `false`, 1 to close),
    // so 48 spares the string from growing.
    message.reserve(value_text.size() + id_text.size() + 48);
    message += R"({"kind":"answer","id":)";
    message += id_text;
    message += ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"value":)";
    message += value_text;
    message += '}';
    // The generation was taken when the request came in; deliver compares it with the window's
    // current one.
    c->deliver(label, generation, std::move(message));
  }
  return true;
}

AppCore::AppCore(std::unique_ptr<Backend> backend, AppContext context,
                 std::vector<std::string> args, Handlers handlers, std::set<Service> services,
                 std::size_t workers, std::size_t blocking)
    : backend_(std::move(backend)),
      context_(std::move(context)),
      args_(std::move(args)),
      handlers_(std::move(handlers)),
      services_(std::move(services)),
      workers_(workers),
      blocking_(blocking) {
  runtime_ = std::make_shared<Runtime>(workers_, blocking_);
}

// Does the work only when run has not taken the runtime already, as for an application that was
// built and never run.
AppCore::~AppCore() {
  std::shared_ptr<Runtime> rt;
  {
    std::lock_guard lock(mutex_);
    rt = std::move(runtime_);
  }
  // Shut down outside the lock, since App::runtime takes the same mutex: a task that asks for the
  // runtime meanwhile gets null instead of waiting for the shutdown.
  if (rt) rt->shutdown();
}

// Blocks until the backend's loop ends, then winds down in order: the Exit event while the runtime
// still exists, the runtime's shutdown, and a restart if one was asked for. The backend is also
// told whether a second-instance handler is set.
int AppCore::run(std::function<void(App&, RunEvent&)> on_run_event) {
  on_run_event_ = std::move(on_run_event);
  const int code =
      backend_->run(*this, context_, args_, static_cast<bool>(handlers_.second_instance));
  loop_ended_.store(true, std::memory_order_release);
  // Exit is reported only when on_started ran, so a backend that fails before its loop starts
  // causes no Exit without a start.
  if (started_) {
    RunEvent exit{RunEvent::Kind::Exit};
    run_event(exit);
  }
  std::shared_ptr<Runtime> rt;
  {
    std::lock_guard lock(mutex_);
    rt = std::move(runtime_);
  }
  if (rt) rt->shutdown();
  // Last, so that the runtime's tasks have been shut down before the backend is asked to start the
  // program again.
  if (restart_.load(std::memory_order_acquire)) backend_->restart(args_);
  return code;
}

// Reads the window table without a lock, so it belongs inside a main-thread task, next to the
// operation it guards.
Result<void> AppCore::check_window(std::string_view label) const {
  if (windows_.find(label) == windows_.end()) {
    return fail("window not found: " + std::string(label), Errc::NotFound);
  }
  return {};
}

// Posts a message for one page of one window. With a request made in generation 3 and a page
// loaded since, the window is at 4 and the message is dropped, so a new page never sees its
// predecessor's answers. The weak pointer keeps a queued task from prolonging the core's life.
void AppCore::deliver(std::string label, std::uint64_t generation, std::string message_text) {
  std::weak_ptr<AppCore> weak = weak_from_this();
  backend_->post(
      [weak, label = std::move(label), generation, message_text = std::move(message_text)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        auto it = self->windows_.find(label);
        if (it == self->windows_.end() || it->second.generation != generation) return;
        self->backend_->deliver(label, std::move(message_text));
      });
}

// Sends an event to one window, or to every window when `label` is none. Success means that the
// name was valid, not that anything received the event: an unknown label or a window without
// listeners for it is passed over silently. No generation is needed, since on_page_loading clears
// a window's listeners and a new page has to register its own.
Result<void> AppCore::emit(std::optional<std::string> label, std::string_view event,
                           const Json& payload) {
  if (!valid_event_name(event)) {
    return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.",
                Errc::InvalidArgument);
  }
  std::weak_ptr<AppCore> weak = weak_from_this();
  // Written here, on the emitting thread; the main thread only hands it on.
  std::string message_text =
      script_json(Json{{"kind", "event"}, {"event", event}, {"payload", payload}});
  // The name is copied because the task runs later, when the caller's view may no longer be valid.
  backend_->post([weak, label = std::move(label), event = std::string(event),
                  message_text = std::move(message_text)] {
    auto self = weak.lock();
    if (!self) return;
    for (auto& [window_label, state] : self->windows_) {
      if (label && *label != window_label) continue;
      auto l = state.listeners.find(event);
      if (l == state.listeners.end() || l->second.empty()) continue;
      self->backend_->deliver(window_label, message_text);
    }
  });
  return {};
}

// Asks for the end of the loop from any thread that may post. The ExitRequested handler can
// prevent it; otherwise the windows are destroyed and the loop quits, with code 0 when none was
// given.
void AppCore::request_exit(std::optional<int> code, bool restart) {
  if (restart) restart_.store(true, std::memory_order_release);
  std::weak_ptr<AppCore> weak = weak_from_this();
  bool posted = backend_->post([weak, code] {
    auto self = weak.lock();
    if (!self || self->exiting_) return;
    RunEvent event{RunEvent::Kind::ExitRequested, code};
    self->run_event(event);
    if (event.exit_prevented) return;
    // Set before the windows go: on_window_destroyed would otherwise take the last one's end for a
    // new reason to exit. It also makes later exit requests do nothing.
    self->exiting_ = true;
    // The labels are copied first, since on_window_destroyed erases from the table and would upset
    // a loop running over it.
    std::vector<std::string> labels;
    for (const auto& [label, state] : self->windows_) labels.push_back(label);
    for (const auto& label : labels) self->backend_->destroy_window(label);
    self->backend_->quit(code.value_or(0));
  });
  if (!posted) {
    // The loop has ended already: the application is exiting anyway.
    log::debug(kLogTarget, "exit requested after the event loop ended");
  }
}

// Registers and creates a window on the main thread, in one task, so that two callers cannot both
// find the same label free.
Result<Window> AppCore::create_window(WindowConfig config) {
  return on_main([this, config = std::move(config)]() -> Result<Window> {
    if (windows_.count(config.label) != 0) {
      return fail("a window with the label `" + config.label + "` already exists",
                  Errc::InvalidArgument);
    }
    // Entered before the backend creates the window, because page messages and window events for a
    // label that is not in the table are ignored. The generation starts at 1, and the entry is
    // taken out again if creation fails.
    windows_[config.label] = WindowState{config, 1, {}};
    if (auto created = backend_->create_window(config, page_url(config.url)); !created) {
      windows_.erase(config.label);
      return std::unexpected(created.error());
    }
    return window_handle(config.label);
  });
}

// The first state of a type stays; for a second one of that type the result is false and the table
// is unchanged.
bool AppCore::manage(std::type_index type, std::shared_ptr<void> state) {
  std::lock_guard lock(mutex_);
  return states_.emplace(type, std::move(state)).second;
}

// Null when no state of this type is managed. The caller shares ownership, so the state stays
// valid after the lock is released.
std::shared_ptr<void> AppCore::state(std::type_index type) const {
  std::lock_guard lock(mutex_);
  auto it = states_.find(type);
  return it == states_.end() ? nullptr : it->second;
}

// Starts the application once the loop runs: menu, configured windows, plugins in the order they
// were added, the application's own set-up, then Ready. Set-up code can therefore look up the
// windows that were created.
void AppCore::on_started() {
  started_ = true;
  log::debug(kLogTarget, "start-up: event loop running");
  App handle = app();
  if (has_menu_) {
    std::weak_ptr<AppCore> weak = weak_from_this();
    menu_.on_change([weak] {
      auto self = weak.lock();
      // Many changes make one update: the first sets the flag and posts, and further ones return
      // here until the posted task has run.
      if (!self || self->menu_posted_.exchange(true, std::memory_order_acq_rel)) return;
      self->backend_->post([weak] {
        auto s = weak.lock();
        if (!s) return;
        // Cleared before the snapshot is taken. A change that comes in between then posts another
        // update; cleared afterwards, that change could be missing from the menu shown.
        s->menu_posted_.store(false, std::memory_order_release);
        s->backend_->set_menu(s->menu_.snapshot());
      });
    });
    backend_->set_menu(menu_.snapshot());
  }
  for (const WindowConfig& config : context_.config.windows) {
    if (!config.create) continue;
    // A window that cannot be created is logged and the start-up goes on with the others.
    if (auto created = create_window(config); !created) {
      log::error(kLogTarget, "couldn't create a window",
                 {{"label", config.label}, {"error", created.error().chain()}});
    }
  }
  log::debug(kLogTarget, "start-up: windows created");
  for (const auto& [name, setup] : handlers_.plugins) {
    if (setup) setup(handle);
  }
  if (handlers_.setup) handlers_.setup(handle);
  log::debug(kLogTarget, "start-up: set-up done");
  RunEvent ready{RunEvent::Kind::Ready};
  run_event(ready);
}

// The event goes by reference because the handler answers through it: request_exit reads
// exit_prevented once this returns.
void AppCore::run_event(RunEvent& event) {
  if (!on_run_event_) return;
  App handle = app();
  on_run_event_(handle, event);
}

// Like run_event, passes the event by reference, so that on_close_requested can read
// close_prevented afterwards.
void AppCore::window_event(std::string_view label, WindowEvent& event) {
  if (!handlers_.window_event) return;
  Window w = window_handle(std::string(label));
  handlers_.window_event(w, event);
}

// Takes a page's message through its checks, cheapest first: known window, size, JSON, shape. A
// text too large or unreadable is refused with an answer where its id can be found; readable JSON
// that is no invoke is logged and gets none.
void AppCore::on_page_message(std::string_view label, std::string_view text, bool app_origin) {
  if (windows_.find(label) == windows_.end()) return;
  // A text of exactly the limit is still read. A longer one is never parsed, and only its prefix
  // is searched for the request's id.
  if (text.size() > kMaxPageMessageBytes) {
    refuse_page_message(label, text.substr(0, kPageMessagePrefixBytes),
                        texts::message_too_large(kMaxPageMessageBytes), app_origin);
    return;
  }
  // Numbers as the page's script wrote them: an integer beyond 64 bits is
  // the double the script held, and the command that takes it decides.
  Result<Json> read = read_json(text, kMaxJsonDepth, WideIntegers::AsDouble);
  if (!read) {
    refuse_page_message(label, text, read.error().message(), app_origin);
    return;
  }
  Json& message = *read;
  // The id need only be present here; dispatch_invoke checks its type, because it can still answer
  // an id of the wrong one.
  const bool invoke = message.is_object() && message.contains("kind") &&
                      message["kind"].is_string() && message["kind"] == "invoke" &&
                      message.contains("id");
  if (!invoke) {
    log::warn(kLogTarget, "ignored a malformed message from a page",
              {{"window", std::string(label)}});
    return;
  }
  dispatch_invoke(label, std::move(message), app_origin);
}

// For a message of which the backend hands over only the beginning. The prefix is cut again to the
// length on_page_message uses; a shorter one is taken whole.
void AppCore::on_oversized_page_message(std::string_view label, std::string_view prefix,
                                        bool app_origin) {
  if (windows_.find(label) == windows_.end()) return;
  refuse_page_message(label, prefix.substr(0, kPageMessagePrefixBytes),
                      texts::message_too_large(kMaxPageMessageBytes), app_origin);
}

// As for an oversized message, but with the backend's own reason, which goes into both the log and
// the answer.
void AppCore::on_unreadable_page_message(std::string_view label, std::string_view prefix,
                                         const std::string& reason, bool app_origin) {
  if (windows_.find(label) == windows_.end()) return;
  refuse_page_message(label, prefix.substr(0, kPageMessagePrefixBytes), reason, app_origin);
}

// Logs a refused message and, where the page belongs to the program and the id can be read,
// rejects the request. The caller must have found `label` in the window table, because its entry
// is used below without a test.
void AppCore::refuse_page_message(std::string_view label, std::string_view text,
                                  const std::string& reason, bool app_origin) {
  // Only the leading members are read, so the answer costs nothing however
  // long or broken the rest of the text is.
  std::optional<Json> id = app_origin ? leading_invoke_id(text) : std::nullopt;
  log::warn(kLogTarget, "refused a message from a page",
            {{"window", std::string(label)}, {"reason", reason}, {"answered", id ? "yes" : "no"}});
  if (!id) return;
  auto state = std::make_shared<ResponderState>();
  state->core = weak_from_this();
  state->label = std::string(label);
  state->generation = windows_.find(label)->second.generation;
  state->id = std::move(*id);
  Responder(state).reject(texts::invalid_invoke(reason));
}

// Turns a checked message into a call of the framework's or the application's handler. The caller
// must have found the window. Once past the origin test, each way out either rejects the request
// or leaves it to whoever holds the responder.
void AppCore::dispatch_invoke(std::string_view label, Json message, bool app_origin) {
  if (!app_origin) {
    // Only the program's own pages may call in; anything else is not answered.
    log::warn(kLogTarget, "refused a command from a page outside the program's origin",
              {{"window", std::string(label)}});
    return;
  }
  auto& window = windows_.find(label)->second;
  auto state = std::make_shared<ResponderState>();
  state->core = weak_from_this();
  state->label = std::string(label);
  state->generation = window.generation;
  state->id = std::move(message["id"]);
  if (!state->id.is_string() && !state->id.is_number_integer()) {
    // The page's bridge numbers its requests; an answer to any other id
    // would settle nothing there. It is answered all the same, and runs
    // nothing.
    log::warn(kLogTarget, "refused an invoke whose request id is neither a string nor an integer",
              {{"window", std::string(label)}, {"id", std::string(state->id.type_name())}});
    Responder(state).reject(texts::invalid_invoke(kInvalidRequestId));
    return;
  }
  const Json* cmd = message.contains("cmd") ? &message["cmd"] : nullptr;
  // Stored before anything can drop the request, since the refusal sent by the state's destructor
  // names the command; a name that is no string is kept as empty.
  state->command = cmd != nullptr && cmd->is_string() ? cmd->get<std::string>() : std::string();
  Responder responder(state);
  if (cmd == nullptr || !cmd->is_string()) {
    responder.reject(texts::invalid_invoke("the command name must be a string"));
    return;
  }
  const std::string command = state->command;
  log::debug(kLogTarget, "invoke", {{"command", command}});
  // Moved, never copied: copying a value tree costs a stack frame per level.
  Json args = message.contains("args") ? std::move(message["args"]) : Json::object();
  // Leaves the responder and its copies as the only owners, so that the state's destructor runs as
  // soon as the last of them goes.
  state.reset();

  // The prefix is reserved: such a command never reaches the application's handler, whether or not
  // the framework knows it.
  if (command.starts_with("plugin:")) {
    run_framework_command(std::string(label), command, args, responder, app_origin);
    return;
  }
  if (!handlers_.invoke) {
    responder.reject(texts::command_not_found(command));
    return;
  }
  bool known = false;
  try {
    // True means that the handler knows the command and has taken over the responder, which it may
    // keep and answer later. False means an unknown name, rejected below.
    known = handlers_.invoke(Invoke(command, std::move(args), window_handle(std::string(label)),
                                    responder, window.generation));
  } catch (const std::exception& e) {
    log::error(kLogTarget, "the invoke handler failed",
               {{"command", command}, {"error", e.what()}});
    // The page learns only that the command failed; the exception's text goes to the log. If the
    // handler had answered before it threw, this reject changes nothing.
    responder.reject("command " + command + " failed");
    return;
  }
  if (!known) responder.reject(texts::command_not_found(command));
}

// Separates the new page from the one before. The raised generation makes answers and channel
// messages meant for the old page undeliverable, and its event listeners are forgotten.
void AppCore::on_page_loading(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  ++it->second.generation;
  it->second.listeners.clear();
}

// True tells the backend to keep the window open. For an unknown window, or without a handler that
// prevents it, the close goes ahead.
bool AppCore::on_close_requested(std::string_view label) {
  if (windows_.find(label) == windows_.end()) return false;
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  window_event(label, event);
  return event.close_prevented;
}

void AppCore::on_focus_changed(std::string_view label, bool focused) {
  if (windows_.find(label) == windows_.end()) return;
  WindowEvent event{focused ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused};
  window_event(label, event);
}

// The handler runs while the window is still in the table, so its label can still be looked up.
// When the last window goes, an exit without a code is requested, which an ExitRequested handler
// can tell from a quit with code 0.
void AppCore::on_window_destroyed(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  WindowEvent event{WindowEvent::Kind::Destroyed};
  window_event(label, event);
  // Erased by label and not through `it`, because the handler has run in between and may have
  // changed the table.
  windows_.erase(std::string(label));
  if (windows_.empty() && !exiting_) request_exit(std::nullopt, false);
}

void AppCore::on_menu_item(std::string_view id) {
  if (!handlers_.menu_event) return;
  App handle = app();
  handlers_.menu_event(handle, MenuEvent{std::string(id)});
}

void AppCore::on_quit_requested() { request_exit(0, false); }

void AppCore::on_second_instance(std::vector<std::string> args, std::string cwd) {
  if (!handlers_.second_instance) return;
  App handle = app();
  handlers_.second_instance(handle, std::move(args), std::move(cwd));
}

// Without bundled assets every path is answered as not found.
Result<ServedAsset> AppCore::on_asset_request(std::string_view path) {
  if (context_.assets == nullptr) return fail(texts::asset_not_found(path), Errc::NotFound);
  return serve_asset(*context_.assets, path);
}

// Allows the program's own origin, data: images and fonts, and the inline scripts whose hashes the
// assets list. Each hash is inserted as it stands, so it must already have the quoted form the
// policy expects, such as 'sha256-…'. What is not named, styles and connections for instance,
// falls under default-src.
std::string AppCore::content_security_policy() {
  std::string script_src = "script-src 'self'";
  if (context_.assets != nullptr) {
    for (const std::string& hash : context_.assets->script_hashes()) script_src += " " + hash;
  }
  return "default-src 'self'; " + script_src +
         "; img-src 'self' data:; font-src 'self' data:; object-src 'none'; base-uri 'none'; "
         "form-action 'none'; frame-ancestors 'none'";
}

}  // namespace detail

using detail::AppCore;

// ---- Responder, Channel, Invoke ----

bool Responder::resolve(Json value) const { return state_->answer(true, std::move(value)); }

// For a value that is JSON text already: it is spliced into the answer without being parsed, so it
// must be one complete JSON value.
bool Responder::resolve_json_text(std::string text) const {
  return state_->answer_text(true, script_safe(std::move(text)));
}

// The message becomes a JSON string, so quotes and line breaks in it are escaped.
bool Responder::reject(std::string message) const {
  return state_->answer(false, Json(std::move(message)));
}

bool Responder::answered() const { return state_->answered.load(std::memory_order_acquire); }

// Success means that the message was handed to deliver, not that the page got it: it is dropped
// when the window has gone or loaded another page. An error is returned only when the core no
// longer exists.
Result<void> Channel::send(const Json& message) const {
  auto core = core_.lock();
  if (!core) return fail("the application has ended");
  core->deliver(label_, generation_,
                script_json(Json{{"kind", "channel"}, {"channel", id_}, {"message", message}}));
  return {};
}

App Invoke::app() const { return window_.app(); }

// Reads a channel the page passed as an argument, in the form {"__channel__": 7}, which gives id
// 7. A plain number, a negative id or a fraction is refused as an invalid argument.
Result<Channel> Invoke::channel(std::string_view key) const {
  auto value = required_arg<Json>(args_, command_, key);
  if (!value) return std::unexpected(value.error());
  const Json& v = *value;
  if (!v.is_object() || !v.contains("__channel__") || !v["__channel__"].is_number_unsigned()) {
    return fail(texts::invalid_args(key, command_, "invalid type: expected a channel"),
                Errc::InvalidArgument);
  }
  Channel channel;
  channel.core_ = window_.core_;
  channel.label_ = window_.label();
  // The invoke's generation and not the window's current one, so that a channel ends with the page
  // that opened it, even if it is made after a reload.
  channel.generation_ = generation_;
  channel.id_ = v["__channel__"].get<std::uint64_t>();
  return channel;
}

// ---- Window ----

App Window::app() const { return App(core_); }

namespace {
// Runs `op(backend, label)` on the main thread for an existing window.
template <class Op>
auto window_op(const std::shared_ptr<AppCore>& core, const std::string& label, Op op)
    -> decltype(op(*core->backend_, label)) {
  using R = decltype(op(*core->backend_, label));
  // Check and operation share one task, so the window cannot leave the table between them. `op`
  // must return a Result, since a missing window is reported through the same type.
  return core->on_main([core, label, op]() -> R {
    if (auto ok = core->check_window(label); !ok) return std::unexpected(ok.error());
    return op(*core->backend_, label);
  });
}
}  // namespace

Result<void> Window::show() const {
  return window_op(core_, label_, [](Backend& b, const std::string& l) { return b.show(l); });
}
Result<void> Window::hide() const {
  return window_op(core_, label_, [](Backend& b, const std::string& l) { return b.hide(l); });
}
Result<void> Window::set_focus() const {
  return window_op(core_, label_, [](Backend& b, const std::string& l) { return b.focus(l); });
}
Result<void> Window::minimize() const {
  return window_op(core_, label_, [](Backend& b, const std::string& l) { return b.minimize(l); });
}
Result<void> Window::unminimize() const {
  return window_op(core_, label_, [](Backend& b, const std::string& l) { return b.unminimize(l); });
}
Result<void> Window::close() const {
  return window_op(core_, label_,
                   [](Backend& b, const std::string& l) { return b.request_close(l); });
}
Result<bool> Window::is_focused() const {
  return window_op(core_, label_, [](Backend& b, const std::string& l) { return b.is_focused(l); });
}
Result<bool> Window::is_visible() const {
  return window_op(core_, label_, [](Backend& b, const std::string& l) { return b.is_visible(l); });
}
Result<bool> Window::is_minimized() const {
  return window_op(core_, label_,
                   [](Backend& b, const std::string& l) { return b.is_minimized(l); });
}

Result<void> Window::set_title(std::string title) const {
  // The title is moved into the task, and the core is held by it, so neither depends on this
  // Window while the task waits its turn.
  return core_->on_main([core = core_, label = label_, title = std::move(title)]() -> Result<void> {
    if (auto ok = core->check_window(label); !ok) return ok;
    return core->backend_->set_title(label, title);
  });
}

Result<void> Window::set_min_size(std::optional<int> width, std::optional<int> height) const {
  return core_->on_main([core = core_, label = label_, width, height]() -> Result<void> {
    if (auto ok = core->check_window(label); !ok) return ok;
    return core->backend_->set_min_size(label, width, height);
  });
}

Result<void> Window::set_progress_bar(ProgressState state) const {
  return core_->on_main([core = core_, label = label_, state]() -> Result<void> {
    if (auto ok = core->check_window(label); !ok) return ok;
    return core->backend_->set_progress(label, state);
  });
}

// Reaches this window only, and only if its page listens for the event. Unlike the operations
// above, it reports no error for a window that has gone.
Result<void> Window::emit(std::string_view event, const Json& payload) const {
  return core_->emit(label_, event, payload);
}

// ---- App ----

int App::run(std::function<void(App&, RunEvent&)> on_run_event) {
  return core_->run(std::move(on_run_event));
}

// Returns without waiting for the exit, which an ExitRequested handler may still prevent.
void App::exit(int code) const { core_->request_exit(code, false); }
// Takes the same way out as exit, with code 0; run starts the program again after the runtime's
// shutdown.
void App::restart() const { core_->request_exit(0, true); }
bool App::restart_requested() const { return core_->restart_.load(std::memory_order_acquire); }
bool App::post(std::function<void()> task) const { return core_->backend_->post(std::move(task)); }
bool App::on_main_thread() const { return core_->backend_->is_main_thread(); }
const AppContext& App::context() const { return core_->context_; }
std::string App::version() const { return core_->context_.package.version.to_string(); }

// None when there is no such window, and also when the main thread could not be asked. The handle
// does not keep the window open, so its operations check the label again.
std::optional<Window> App::window(std::string_view label) const {
  auto found = core_->on_main([core = core_, label = std::string(label)]() -> Result<bool> {
    return core->windows_.count(label) != 0;
  });
  if (!found || !*found) return std::nullopt;
  return core_->window_handle(std::string(label));
}

// Gives an empty list when the main thread could not be asked, so empty does not prove that no
// window is open.
std::vector<std::string> App::window_labels() const {
  auto labels = core_->on_main([core = core_]() -> Result<std::vector<std::string>> {
    std::vector<std::string> out;
    for (const auto& [label, state] : core->windows_) out.push_back(label);
    return out;
  });
  return labels ? *labels : std::vector<std::string>{};
}

Result<Window> App::create_window(WindowConfig config) const {
  return core_->create_window(std::move(config));
}

Result<void> App::emit(std::string_view event, const Json& payload) const {
  return core_->emit(std::nullopt, event, payload);
}

Result<void> App::emit_to(std::string_view label, std::string_view event,
                          const Json& payload) const {
  return core_->emit(std::string(label), event, payload);
}

bool App::manage_any(std::type_index type, std::shared_ptr<void> state) const {
  return core_->manage(type, std::move(state));
}

std::shared_ptr<void> App::state_any(std::type_index type) const { return core_->state(type); }

const Menu& App::menu() const { return core_->menu_; }

void App::set_theme(std::optional<Theme> theme) const {
  // The task holds the core itself, so it can run after this App has gone. The caller does not
  // wait and learns of no failure.
  core_->backend_->post([core = core_, theme] { core->backend_->set_theme(theme); });
}

void App::set_text_direction(TextDirection direction) const {
  core_->backend_->post(
      [core = core_, direction] { core->backend_->set_text_direction(direction); });
}

Result<void> App::write_clipboard_text(std::string text) const {
  // Asked first, so that a program built without the service gets its error without a trip to the
  // main thread.
  if (!has_service(Service::Clipboard)) return fail("the clipboard service is not available");
  return core_->on_main([core = core_, text = std::move(text)]() -> Result<void> {
    return core->backend_->write_clipboard_text(text);
  });
}

Result<void> App::notify(std::string title, std::string body) const {
  if (!has_service(Service::Notifications))
    return fail("the notification service is not available");
  // Called on the caller's own thread, unlike the clipboard, so a backend's notify has to work
  // from any thread that uses App.
  return core_->backend_->notify(title, body);
}

// Returns at once. The label is copied and the options and callback are moved into the task, which
// hands `done` on to the backend.
void App::message_dialog(std::string_view parent_label, MessageDialogOptions options,
                         std::function<void()> done) const {
  core_->backend_->post([core = core_, label = std::string(parent_label),
                         options = std::move(options), done = std::move(done)]() mutable {
    core->backend_->message_dialog(label, options, std::move(done));
  });
}

// Posted like message_dialog; the choice comes back through `done`, whose argument may hold no
// list at all.
void App::open_dialog(std::string_view parent_label, OpenDialogOptions options,
                      std::function<void(std::optional<std::vector<std::string>>)> done) const {
  core_->backend_->post([core = core_, label = std::string(parent_label),
                         options = std::move(options), done = std::move(done)]() mutable {
    core->backend_->open_dialog(label, options, std::move(done));
  });
}

bool App::has_service(Service service) const { return core_->services_.count(service) != 0; }

// A plugin counts by its name alone, even when it was added with an empty set-up function.
bool App::has_plugin(std::string_view name) const {
  for (const auto& [plugin, setup] : core_->handlers_.plugins) {
    if (plugin == name) return true;
  }
  return false;
}

// Null once run or the core's destructor has taken the runtime, so callers have to test it. A
// pointer obtained earlier keeps the object alive but does not hold back its shutdown.
std::shared_ptr<Runtime> App::runtime() const {
  std::lock_guard lock(core_->mutex_);
  return core_->runtime_;
}

Result<std::filesystem::path> App::roaming_data_dir() const {
  return framework::roaming_data_dir(core_->context_.config.identifier);
}

Result<std::filesystem::path> App::local_data_dir() const {
  return framework::local_data_dir(core_->context_.config.identifier);
}

// ---- Builder ----

struct Builder::Parts {
  std::unique_ptr<Backend> backend;
  std::vector<std::string> args;
  AppCore::Handlers handlers;
  std::set<Service> services;
  // Kept apart from the handlers because it is called in build, as soon as there is an App to give
  // it, and not while the loop runs.
  std::function<Result<Menu>(App&)> build_menu;
  // Both counts stay 0 unless runtime_threads is called, and reach the Runtime as they are.
  std::size_t workers = 0;
  std::size_t blocking = 0;
};

Builder::Builder(std::unique_ptr<Backend> backend, std::vector<std::string> args)
    : parts_(std::make_unique<Parts>()) {
  parts_->backend = std::move(backend);
  parts_->args = std::move(args);
}

// Defaulted here, where Parts is complete: the unique_ptr that holds it could not be destroyed
// with only a declaration in view.
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::single_instance(
    std::function<void(App&, std::vector<std::string>, std::string)> callback) {
  parts_->handlers.second_instance = std::move(callback);
  return *this;
}

Builder& Builder::menu(std::function<Result<Menu>(App&)> build_menu) {
  parts_->build_menu = std::move(build_menu);
  return *this;
}

Builder& Builder::on_menu_event(std::function<void(App&, const MenuEvent&)> handler) {
  parts_->handlers.menu_event = std::move(handler);
  return *this;
}

Builder& Builder::on_window_event(std::function<void(Window&, WindowEvent&)> handler) {
  parts_->handlers.window_event = std::move(handler);
  return *this;
}

Builder& Builder::service(Service service) {
  parts_->services.insert(service);
  return *this;
}

// Set-up functions run in the order of these calls, all of them before the one given to setup. An
// empty one is skipped then.
Builder& Builder::plugin(std::string name, std::function<void(App&)> setup) {
  parts_->handlers.plugins.emplace_back(std::move(name), std::move(setup));
  return *this;
}

Builder& Builder::setup(std::function<void(App&)> setup) {
  parts_->handlers.setup = std::move(setup);
  return *this;
}

Builder& Builder::invoke_handler(std::function<bool(Invoke)> handler) {
  parts_->handlers.invoke = std::move(handler);
  return *this;
}

Builder& Builder::runtime_threads(std::size_t workers, std::size_t blocking) {
  parts_->workers = workers;
  parts_->blocking = blocking;
  return *this;
}

// Moves the collected parts into the core, so a builder serves for one build. The menu is built
// last because its function needs the finished App; if it fails, its error is returned with
// context and no App is.
Result<App> Builder::build(AppContext context) {
  auto core = std::make_shared<AppCore>(
      std::move(parts_->backend), std::move(context), std::move(parts_->args),
      std::move(parts_->handlers), std::move(parts_->services), parts_->workers, parts_->blocking);
  App app(core);
  if (parts_->build_menu) {
    auto menu = parts_->build_menu(app);
    if (!menu) return std::unexpected(menu.error().context("couldn't build the application menu"));
    core->menu_ = std::move(*menu);
    // Without this, on_started leaves the backend's menu alone and does not watch for changes.
    core->has_menu_ = true;
  }
  return app;
}

// ---- free functions ----

namespace {

// A flag that only builds made for testing honour.
bool test_flag_requested(const std::vector<std::string>& args, std::string_view flag) {
  // The first argument is the program itself and is skipped; the size test keeps begin() + 1 valid
  // for an empty list. Only an exact match counts, so `--automation=1` is not `--automation`.
  const bool requested =
      args.size() > 1 && std::find(args.begin() + 1, args.end(), flag) != args.end();
  // In other builds the flag is treated as absent, with a warning that tells why it had no effect.
  if (requested && !test_overrides_allowed()) {
    log::warn(detail::kLogTarget,
              std::string(flag) + " is refused: only builds made for testing accept it");
    return false;
  }
  return requested;
}

}  // namespace

bool automation_requested(const std::vector<std::string>& args) {
  return test_flag_requested(args, "--automation");
}

bool exit_after_first_paint_requested(const std::vector<std::string>& args) {
  return test_flag_requested(args, "--exit-after-first-paint");
}

namespace {
Result<std::filesystem::path> program_dir(UserDataKind kind, std::string_view identifier) {
  std::optional<std::string> folder = program_folder(kind, identifier);
  // None when there is no home folder to build the path from; the error names the variable of the
  // kind asked for.
  if (!folder) {
    return fail("no home folder to place " + std::string(user_data_variable(kind)) + " in",
                Errc::NotFound);
  }
  return std::filesystem::path(std::move(*folder));
}
}  // namespace

Result<std::filesystem::path> roaming_data_dir(std::string_view identifier) {
  return program_dir(UserDataKind::Roaming, identifier);
}

Result<std::filesystem::path> local_data_dir(std::string_view identifier) {
  return program_dir(UserDataKind::Local, identifier);
}

Result<std::filesystem::path> cache_dir(std::string_view identifier) {
  return program_dir(UserDataKind::Cache, identifier);
}

// Wraps a message in the call that hands it to the page's bridge. The text is inserted unescaped,
// so it has to be JSON made fit for a script, as script_json and script_safe write it.
std::string delivery_script(std::string_view message_text) {
  // A plain call on a dotted path with a JSON argument: the script engine
  // reads such a script with its JSON parser, far faster than compiling a
  // large literal. A page without the bridge gets nothing (the call throws,
  // and the error is not reported anywhere).
  constexpr std::string_view kBefore = "window.__TESSARINE__.__deliver(";
  constexpr std::string_view kAfter = ");";
  std::string script;
  script.reserve(kBefore.size() + message_text.size() + kAfter.size());
  script += kBefore;
  script += message_text;
  script += kAfter;
  return script;
}

// Puts exactly one slash between origin and page when the page has none or one: `index.html` and
// `/index.html` give the same address, and an empty page gives the origin with a slash.
std::string page_url(std::string_view page) {
  std::string url(kOrigin);
  if (page.empty() || page.front() != '/') url += '/';
  url += page;
  return url;
}

bool is_app_url(std::string_view url) {
  if (!url.starts_with(kOrigin)) return false;
  std::string_view rest = url.substr(kOrigin.size());
  // The origin must end where the match ends. Without this test an address that goes on with more
  // of a host name, such as the origin followed by `.other/`, would count as the program's own.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace tessarine::framework
