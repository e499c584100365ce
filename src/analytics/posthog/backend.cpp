/*
 * Translates analytics events into the form PostHog takes and hands them to a client. Capturing
 * picks one of two builders by the type of the record, and both end with the same common
 * properties. The crash flush delivers on a detached thread and waits for it a bounded time, so a
 * stuck delivery cannot hold the caller. That thread shares ownership of the client and may
 * therefore outlive the backend.
 */
#include "analytics/posthog/backend.h"

#include <thread>

#include "base/thread_name.h"

namespace tessarine::analytics::posthog {

namespace {

// The five properties every event carries, added last.
void add_common_properties(Event& event, const EventContext& context) {
  add_property(event, "app_version", context.app_version);
  add_property(event, "platform", std::string(context.platform));
  add_property(event, "distribution", std::string(context.distribution));
  add_property(event, "$session_id", context.session_id.to_string());
  // Tells PostHog to take the event without a person profile for its id.
  add_property(event, "$process_person_profile", false);
}

}  // namespace

Value to_posthog_frames(const std::vector<ExceptionFrame>& frames, ExceptionSource source) {
  const std::string lang = source == ExceptionSource::Webview
                               ? std::string("javascript")
                               : std::string(exception_source_name(source));
  Value out = Value::array();
  // Walks backwards because a report has the innermost call first and the output has it last:
  // panic location, f, main goes out as main, f, panic location.
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    // Counts on files already shortened by clean_frame_file: "src/a.cpp" matches, a full path
    // ending in it does not.
    const bool in_app = it->file.starts_with("src/") || it->file.starts_with("assets/");
    out.push_back(Value{{"platform", "custom"},
                        {"lang", lang},
                        {"function", it->function},
                        {"filename", it->file},
                        {"lineno", it->line ? Value(*it->line) : Value(nullptr)},
                        {"in_app", in_app},
                        {"resolved", true}});
  }
  return out;
}

Event build_exception_event(const EventContext& context, const ExceptionProperties& report) {
  Event event = make_event("$exception", context.installation_id.to_string());
  Value exception{
      {"type", report.kind},
      {"value", report.message},
      {"mechanism", Value{{"handled", report.handled}, {"synthetic", false}, {"type", "generic"}}},
      {"stacktrace",
       Value{{"type", "raw"}, {"frames", to_posthog_frames(report.frames, report.source)}}}};
  add_property(event, "$exception_list", Value::array({std::move(exception)}));
  add_property(event, "$exception_level", report.handled ? "warning" : "error");
  add_property(event, "source", std::string(exception_source_name(report.source)));
  add_common_properties(event, context);
  return event;
}

// Goes through the event's JSON form, so one builder covers every record other than an exception
// report. A missing name throws here, and capture turns that into an error.
Event build_plain_event(const EventContext& context) {
  const framework::Json value = event_to_value(context.event);
  Event event = make_event(value.at("name").get<std::string>(),
                           context.installation_id.to_string());
  if (auto it = value.find("properties"); it != value.end() && it->is_object()) {
    // Value keeps its keys sorted, so they go in ascending byte order.
    for (const auto& [key, member] : it->items()) add_property(event, key, Value(member));
  }
  add_common_properties(event, context);
  return event;
}

Result<void> PostHogBackend::capture(const EventContext& context) {
  try {
    if (const auto* report = std::get_if<ExceptionProperties>(&context.event.record)) {
      client_->capture(build_exception_event(context, *report));
    } else {
      client_->capture(build_plain_event(context));
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  return {};
}

void PostHogBackend::flush() { client_->shutdown(); }

void crash_flush_thread(std::promise<void> done, std::chrono::nanoseconds timeout,
                        std::shared_ptr<Client> client) {
  const auto now = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Compares against the room left on the clock, since adding first could overflow. With the clock
  // at 5 s, a timeout of 2 s gives 7 s; one beyond the room left gives no deadline.
  if (timeout <= std::chrono::steady_clock::time_point::max() - now) deadline = now + timeout;
  try {
    (void)client->deliver_now(deadline);
  } catch (...) {
    // Nothing to report on a path that runs after a fault.
  }
  // Stands after the catch so that a delivery that threw also ends the wait in crash_flush.
  done.set_value();
}

void PostHogBackend::crash_flush(std::chrono::nanoseconds timeout) {
  std::promise<void> done;
  // The future has to be taken before the promise moves into the thread.
  auto signalled = done.get_future();
  try {
    // The lambda is mutable because it moves the promise and the client out of its captures.
    std::thread([done = std::move(done), timeout, client = client_]() mutable {
      set_thread_name("posthog-crash-flush");
      crash_flush_thread(std::move(done), timeout, std::move(client));
    }).detach();
  } catch (const std::system_error&) {
    return;  // no thread: nothing is flushed
  }
  // Ends early on the signal, or when the thread ended without one.
  signalled.wait_for(timeout + kCrashFlushGrace);
}

}  // namespace tessarine::analytics::posthog
