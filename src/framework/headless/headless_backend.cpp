#include "framework/headless/headless_backend.h"

#include <unistd.h>

#include <climits>

namespace tessarine::framework::headless {
namespace {

// Running single-instance applications of this process, by identifier.
std::mutex registry_mutex;
std::map<std::string, std::weak_ptr<Control>>& registry() {
  static std::map<std::string, std::weak_ptr<Control>> running;
  return running;
}

std::string current_dir() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

}  // namespace

// ---- Control ----

bool Control::post(std::function<void()> f) {
  std::function<bool(std::function<void()>)> poster;
  {
    std::lock_guard lock(mutex_);
    poster = poster_;
  }
  return poster && poster(std::move(f));
}

bool Control::wait_started(Clock::duration timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return started_ || ended_.has_value(); }) &&
         started_;
}

std::optional<int> Control::wait_ended(Clock::duration timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return ended_.has_value(); });
  return ended_;
}

void Control::send(const std::string& label, const std::string& text, bool app_origin) {
  post([this, label, text, app_origin] {
    BackendHost* host = nullptr;
    {
      std::lock_guard lock(mutex_);
      host = host_;
    }
    if (host != nullptr) host->on_page_message(label, text, app_origin);
  });
}

std::uint64_t Control::invoke_async(const std::string& label, const std::string& command,
                                    const Json& args) {
  std::uint64_t id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
  }
  send(label, Json{{"kind", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}}.dump());
  return id;
}

std::optional<Json> Control::wait_answer(const std::string& label, std::uint64_t id,
                                         Clock::duration timeout) {
  auto found = wait_messages(
      label, [id](const Json& m) { return m.value("kind", "") == "answer" && m["id"] == Json(id); },
      1, timeout);
  if (!found) return std::nullopt;
  return found->front();
}

std::optional<Json> Control::invoke(const std::string& label, const std::string& command,
                                    const Json& args, Clock::duration timeout) {
  return wait_answer(label, invoke_async(label, command, args), timeout);
}

std::optional<std::vector<Json>> Control::wait_messages(
    const std::string& label, const std::function<bool(const Json&)>& match, std::size_t count,
    Clock::duration timeout) {
  std::unique_lock lock(mutex_);
  std::vector<Json> found;
  bool ok = changed_.wait_for(lock, timeout, [&] {
    found.clear();
    auto it = windows_.find(label);
    if (it == windows_.end()) return false;
    for (const Json& m : it->second.delivered) {
      if (match(m)) found.push_back(m);
    }
    return found.size() >= count;
  });
  if (!ok) return std::nullopt;
  return found;
}

void Control::click_close(const std::string& label) {
  post([this, label] {
    BackendHost* host;
    {
      std::lock_guard lock(mutex_);
      host = host_;
    }
    if (host == nullptr || host->on_close_requested(label)) return;
    {
      std::lock_guard lock(mutex_);
      if (windows_.erase(label) == 0) return;
    }
    changed_.notify_all();
    host->on_window_destroyed(label);
  });
}

void Control::set_focus(const std::string& label, bool focused) {
  post([this, label, focused] {
    BackendHost* host;
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(label);
      if (it == windows_.end()) return;
      it->second.focused = focused;
      host = host_;
    }
    changed_.notify_all();
    if (host != nullptr) host->on_focus_changed(label, focused);
  });
}

void Control::reload(const std::string& label) {
  post([this, label] {
    BackendHost* host;
    {
      std::lock_guard lock(mutex_);
      auto it = windows_.find(label);
      if (it == windows_.end()) return;
      it->second.delivered.clear();
      host = host_;
    }
    if (host != nullptr) host->on_page_loading(label);
  });
}

void Control::choose_menu_item(const std::string& id) {
  post([this, id] {
    BackendHost* host;
    {
      std::lock_guard lock(mutex_);
      host = host_;
    }
    if (host != nullptr) host->on_menu_item(id);
  });
}

void Control::answer_open_dialog(std::optional<std::vector<std::string>> paths) {
  std::lock_guard lock(mutex_);
  open_answer_ = std::move(paths);
}

void Control::answer_popup(std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  popup_answer_ = std::move(id);
}

void Control::fail_notifications(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  notification_error_ = std::move(error);
}

void Control::clear_delivered(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.delivered.clear();
}

std::optional<WindowRecord> Control::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Control::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

std::vector<MenuEntry> Control::app_menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

std::vector<MenuEntry> Control::last_popup() const {
  std::lock_guard lock(mutex_);
  return popup_;
}

std::vector<MessageDialogOptions> Control::message_dialogs() const {
  std::lock_guard lock(mutex_);
  return message_dialogs_;
}

std::vector<OpenDialogOptions> Control::open_dialogs() const {
  std::lock_guard lock(mutex_);
  return open_dialogs_;
}

std::optional<std::string> Control::clipboard() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

std::vector<std::pair<std::string, std::string>> Control::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::optional<std::optional<Theme>> Control::theme() const {
  std::lock_guard lock(mutex_);
  return theme_;
}

std::size_t Control::menu_updates() const {
  std::lock_guard lock(mutex_);
  return menu_updates_;
}

std::optional<TextDirection> Control::text_direction() const {
  std::lock_guard lock(mutex_);
  return text_direction_;
}

bool Control::restarted() const {
  std::lock_guard lock(mutex_);
  return restarted_;
}

// ---- HeadlessBackend ----

HeadlessBackend::HeadlessBackend() : control_(std::make_shared<Control>()) {}

HeadlessBackend::~HeadlessBackend() {
  std::lock_guard lock(control_->mutex_);
  control_->poster_ = nullptr;
  control_->host_ = nullptr;
}

int HeadlessBackend::run(BackendHost& host, const AppContext& context,
                         const std::vector<std::string>& args, bool unique) {
  identifier_ = context.config.identifier;
  if (unique) {
    std::lock_guard lock(registry_mutex);
    auto& running = registry();
    if (auto other = running[identifier_].lock()) {
      bool handed = other->post([other, args, cwd = current_dir()] {
        BackendHost* h;
        {
          std::lock_guard l(other->mutex_);
          h = other->host_;
        }
        if (h != nullptr) h->on_second_instance(args, cwd);
      });
      if (handed) return 0;
    }
    running[identifier_] = control_;
  }

  main_thread_ = std::this_thread::get_id();
  host_ = &host;
  {
    std::lock_guard lock(queue_mutex_);
    running_ = true;
  }
  {
    std::lock_guard lock(control_->mutex_);
    control_->host_ = &host;
    control_->poster_ = [this](std::function<void()> f) { return post(std::move(f)); };
  }
  host.on_started();
  {
    std::lock_guard lock(control_->mutex_);
    control_->started_ = true;
  }
  control_->changed_.notify_all();

  int code = 0;
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(queue_mutex_);
      queue_changed_.wait(lock, [&] { return !queue_.empty() || quit_code_.has_value(); });
      if (queue_.empty() || quit_code_) {
        if (quit_code_) {
          code = *quit_code_;
          running_ = false;
          ended_ = true;
          break;
        }
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(queue_mutex_);
    dropped.swap(queue_);
  }
  dropped.clear();
  if (unique) {
    std::lock_guard lock(registry_mutex);
    registry().erase(identifier_);
  }
  {
    std::lock_guard lock(control_->mutex_);
    control_->poster_ = nullptr;
    control_->ended_ = code;
  }
  control_->changed_.notify_all();
  return code;
}

void HeadlessBackend::quit(int code) {
  std::lock_guard lock(queue_mutex_);
  if (!quit_code_) quit_code_ = code;
  queue_changed_.notify_all();
}

bool HeadlessBackend::post(std::function<void()> task) {
  {
    std::lock_guard lock(queue_mutex_);
    if (ended_) return false;
    queue_.push_back(std::move(task));
  }
  queue_changed_.notify_all();
  return true;
}

bool HeadlessBackend::is_main_thread() const {
  return main_thread_ == std::thread::id{} || std::this_thread::get_id() == main_thread_;
}

void HeadlessBackend::restart(const std::vector<std::string>&) {
  std::lock_guard lock(control_->mutex_);
  control_->restarted_ = true;
}

template <class F>
auto HeadlessBackend::with_window(std::string_view label, F f)
    -> Result<decltype(f(std::declval<WindowRecord&>()))> {
  using R = decltype(f(std::declval<WindowRecord&>()));
  std::unique_lock lock(control_->mutex_);
  auto it = control_->windows_.find(std::string(label));
  if (it == control_->windows_.end()) {
    return fail("window not found: " + std::string(label), Errc::NotFound);
  }
  if constexpr (std::is_void_v<R>) {
    f(it->second);
    lock.unlock();
    control_->changed_.notify_all();
    return {};
  } else {
    R r = f(it->second);
    lock.unlock();
    control_->changed_.notify_all();
    return r;
  }
}

Result<void> HeadlessBackend::create_window(const WindowConfig& config, const std::string& url) {
  {
    std::lock_guard lock(control_->mutex_);
    WindowRecord record;
    record.config = config;
    record.url = url;
    record.title = config.title;
    record.visible = config.visible;
    record.min_width = config.min_width;
    record.min_height = config.min_height;
    control_->windows_[config.label] = record;
  }
  control_->changed_.notify_all();
  return {};
}

void HeadlessBackend::destroy_window(std::string_view label) {
  {
    std::lock_guard lock(control_->mutex_);
    if (control_->windows_.erase(std::string(label)) == 0) return;
  }
  control_->changed_.notify_all();
  host_->on_window_destroyed(label);
}

Result<void> HeadlessBackend::request_close(std::string_view label) {
  if (!control_->window(std::string(label))) {
    return fail("window not found: " + std::string(label), Errc::NotFound);
  }
  control_->click_close(std::string(label));
  return {};
}

Result<void> HeadlessBackend::show(std::string_view label) {
  return with_window(label, [](WindowRecord& w) { w.visible = true; });
}
Result<void> HeadlessBackend::hide(std::string_view label) {
  return with_window(label, [](WindowRecord& w) { w.visible = false; });
}
Result<void> HeadlessBackend::focus(std::string_view label) {
  return with_window(label, [](WindowRecord& w) { w.focused = true; });
}
Result<void> HeadlessBackend::minimize(std::string_view label) {
  return with_window(label, [](WindowRecord& w) { w.minimized = true; });
}
Result<void> HeadlessBackend::unminimize(std::string_view label) {
  return with_window(label, [](WindowRecord& w) { w.minimized = false; });
}
Result<void> HeadlessBackend::set_title(std::string_view label, const std::string& title) {
  return with_window(label, [&](WindowRecord& w) { w.title = title; });
}
Result<void> HeadlessBackend::set_min_size(std::string_view label, std::optional<int> width,
                                           std::optional<int> height) {
  return with_window(label, [&](WindowRecord& w) {
    w.min_width = width;
    w.min_height = height;
  });
}
Result<bool> HeadlessBackend::is_focused(std::string_view label) {
  return with_window(label, [](WindowRecord& w) { return w.focused; });
}
Result<bool> HeadlessBackend::is_visible(std::string_view label) {
  return with_window(label, [](WindowRecord& w) { return w.visible; });
}
Result<bool> HeadlessBackend::is_minimized(std::string_view label) {
  return with_window(label, [](WindowRecord& w) { return w.minimized; });
}
Result<void> HeadlessBackend::set_progress(std::string_view label, const ProgressState& state) {
  return with_window(label, [&](WindowRecord& w) { w.progress = state; });
}

void HeadlessBackend::deliver(std::string_view label, std::string message_text) {
  // Parse the very text the real backend places into script, so tests see
  // exactly what a page would. The strict reader takes wide values in linear
  // time; values from pages are at most kMaxJsonDepth deep, and the envelope
  // adds a level or two.
  auto read = read_json(message_text, 2 * kMaxJsonDepth);
  Json message = read ? std::move(*read) : Json();
  if (!read || holds_raw_line_separator(message_text)) {
    message = Json{{"kind", "malformed"}, {"text", std::move(message_text)}};
  }
  (void)with_window(label, [&](WindowRecord& w) { w.delivered.push_back(std::move(message)); });
}

void HeadlessBackend::set_menu(const std::vector<MenuEntry>& menu) {
  {
    std::lock_guard lock(control_->mutex_);
    control_->menu_ = menu;
    ++control_->menu_updates_;
  }
  control_->changed_.notify_all();
}

void HeadlessBackend::popup_menu(std::string_view, const std::vector<MenuEntry>& items, double,
                                 double, std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> answer;
  {
    std::lock_guard lock(control_->mutex_);
    control_->popup_ = items;
    answer = control_->popup_answer_;
  }
  control_->changed_.notify_all();
  post([done = std::move(done), answer] { done(answer); });
}

void HeadlessBackend::message_dialog(std::string_view, const MessageDialogOptions& options,
                                     std::function<void()> done) {
  {
    std::lock_guard lock(control_->mutex_);
    control_->message_dialogs_.push_back(options);
  }
  control_->changed_.notify_all();
  post(std::move(done));
}

void HeadlessBackend::open_dialog(
    std::string_view, const OpenDialogOptions& options,
    std::function<void(std::optional<std::vector<std::string>>)> done) {
  std::optional<std::vector<std::string>> answer;
  {
    std::lock_guard lock(control_->mutex_);
    control_->open_dialogs_.push_back(options);
    answer = control_->open_answer_;
  }
  control_->changed_.notify_all();
  post([done = std::move(done), answer] { done(answer); });
}

Result<void> HeadlessBackend::write_clipboard_text(const std::string& text) {
  {
    std::lock_guard lock(control_->mutex_);
    control_->clipboard_ = text;
  }
  control_->changed_.notify_all();
  return {};
}

void HeadlessBackend::set_theme(std::optional<Theme> theme) {
  {
    std::lock_guard lock(control_->mutex_);
    control_->theme_ = theme;
  }
  control_->changed_.notify_all();
}

void HeadlessBackend::set_text_direction(TextDirection direction) {
  {
    std::lock_guard lock(control_->mutex_);
    control_->text_direction_ = direction;
  }
  control_->changed_.notify_all();
}

Result<void> HeadlessBackend::notify(const std::string& title, const std::string& body) {
  std::lock_guard lock(control_->mutex_);
  if (control_->notification_error_) return fail(*control_->notification_error_);
  control_->notifications_.emplace_back(title, body);
  return {};
}

}  // namespace tessarine::framework::headless
