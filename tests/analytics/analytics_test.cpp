/*
 * Drives the analytics state through its sessions, the hand-off to backends, the on/off setting,
 * start-up and the exit flush. Configured joins an in-memory Recorder to a FakeClock, so time
 * moves by assignment and each accepted event can be inspected as the context a backend got.
 * StartUp goes through init_analytics_from instead, with a temporary settings folder and a
 * loopback server whose batches show what really left the client. On both routes events enter
 * through enqueue_event, and set_analytics_enabled moves the flag that lets them pass.
 * flush_analytics reports through a callback, so the tests wait for it before they count what the
 * server received.
 */
#include "analytics/analytics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "analytics/posthog/backend.h"
#include "base/log.h"
#include "base/panic.h"
#include "capture_server.h"
#include "support/temp_tree.h"
#include "text_files.h"

namespace tessarine::analytics {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// A monotonic clock that moves only when the test moves it.
struct FakeClock {
  // Starts 1000 hours past the epoch, so a reading differs from a default-constructed time point.
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1000);
  // The returned function holds `this`: it sees each later change of `now`, and the FakeClock must
  // stay alive and in place for as long as the function may be called.
  MonotonicClock function() {
    return [this] { return now; };
  }
};

// Keeps every context it is given; fails when told to.
class Recorder final : public AnalyticsBackend {
 public:
  explicit Recorder(std::string name = "recorder", bool fails = false)
      : name_(std::move(name)), fails_(fails) {}
  std::string_view name() const override { return name_; }
  Result<void> capture(const EventContext& context) override {
    // The hook runs before the refusal and before the event is stored, so it can call back into
    // enqueue_event while this capture is still under way. A refusing recorder returns on the next
    // line, which leaves `contexts` with accepted events alone.
    if (on_capture) on_capture();
    if (fails_) return fail("refused");
    contexts.push_back(context);
    return {};
  }
  void flush() override {}
  void crash_flush(std::chrono::nanoseconds) override {}
  // Counts the call and keeps `contexts`, so a test can still look at what arrived before the
  // discard.
  void discard() override { ++discards; }

  std::vector<EventContext> contexts;  // the test's thread only
  int discards = 0;
  std::function<void()> on_capture;

 private:
  std::string name_;
  bool fails_;
};

using fake::read_text;
using fake::write_text;

// A configured state with one recorder as its backend. Members go in reverse order, so this
// reference to the state is dropped before the clock that the state's clock function points into.
// A copied Configured would share the state and leave its own clock unused.
struct Configured {
  FakeClock clock;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<Analytics> state;

  // The tests that switch the setting pass a folder, since switching rewrites the identity file
  // there; the ones that leave it out do not switch. Each Configured gets a fresh random
  // installation id, different from any id already stored in that folder.
  explicit Configured(bool enabled = true, std::optional<std::filesystem::path> folder = {}) {
    AnalyticsParts parts;
    parts.backends.push_back(recorder);
    parts.identity = Identity{new_uuid_v4(), enabled};
    parts.settings_dir = std::move(folder);
    parts.distribution = "direct";
    parts.app_version = "1.0.2";
    parts.clock = clock.function();
    state = std::make_shared<Analytics>(std::move(parts));
  }
  void send() { enqueue_event(*state, Event{AppStarted{}}); }
  // Needs at least one captured event: back() on an empty vector is undefined.
  Uuid last_session() const { return recorder->contexts.back().session_id; }
};

TEST(AnalyticsSession, RunsOutAfterMoreThan1799IdleSeconds) {
  Configured a;
  const Uuid first = a.state->session().id;
  a.send();
  EXPECT_EQ(a.last_session(), first);
  // 1799.9 s of idling is 1799 whole seconds, which is not more than 1799, so the session holds. A
  // comparison in milliseconds would already have ended it.
  a.clock.now += milliseconds(1799900);
  a.send();
  EXPECT_EQ(a.last_session(), first);
  // The gap counts from the send just above, which renewed the activity, not from the session's
  // start. 1800 is the first whole second over the limit.
  a.clock.now += seconds(1800);
  a.send();
  const Uuid second = a.last_session();
  EXPECT_NE(second, first);
  // Session ids are version 7 UUIDs, unlike the version 4 installation id.
  EXPECT_EQ(second.version(), 7u);
  const auto session = a.state->session();
  // The event that finds the old session expired opens the new one, so start and last activity are
  // both the moment of that event.
  EXPECT_EQ(session.started, a.clock.now);
  EXPECT_EQ(session.last_activity, a.clock.now);
}

TEST(AnalyticsSession, ABusySessionIsCutAt86400Seconds) {
  Configured a;
  const auto start = a.state->session().started;
  const Uuid first = a.state->session().id;
  // One event a minute; the session's start is where the clock began.
  for (int minute = 1; minute < 1440; ++minute) {
    // One-minute gaps stay far below the idle limit, so age alone could end the session here. The
    // last pass is minute 1439, or 86340 s, still 60 s short of the cut.
    a.clock.now = start + std::chrono::minutes(minute);
    a.send();
    ASSERT_EQ(a.last_session(), first) << minute;
  }
  // Exactly 86400 s is enough to cut. The previous event was 60 s ago, so idling cannot be the
  // cause.
  a.clock.now = start + seconds(86400);
  a.send();
  EXPECT_NE(a.last_session(), first);
  EXPECT_EQ(a.state->session().started, a.clock.now);
}

TEST(AnalyticsSession, EventsDroppedWhileOffDoNotKeepItAlive) {
  testing::TempTree folder;
  Configured a(true, folder.root());
  a.send();
  const Uuid first = a.last_session();
  ASSERT_TRUE(set_analytics_enabled(*a.state, false));
  // Forty minutes are 2400 s, past the idle limit, while each single step is only 60 s. If dropped
  // events renewed the activity, the session would still be alive after switching on and the last
  // check would fail.
  for (int i = 0; i < 40; ++i) {
    a.clock.now += std::chrono::minutes(1);
    a.send();
  }
  // The one context is the event sent before switching off.
  EXPECT_EQ(a.recorder->contexts.size(), 1u);
  ASSERT_TRUE(set_analytics_enabled(*a.state, true));
  a.send();
  EXPECT_NE(a.last_session(), first);
}

TEST(AnalyticsHandOff, TheContextCarriesTheIdentityAndTheLabels) {
  Configured a;
  a.send();
  ASSERT_EQ(a.recorder->contexts.size(), 1u);
  const auto& context = a.recorder->contexts[0];
  EXPECT_EQ(context.event, Event{AppStarted{}});
  // The id comes from the state's identity, so a backend needs no access to the identity file.
  EXPECT_EQ(context.installation_id, a.state->identity().installation_id);
  EXPECT_EQ(context.app_version, "1.0.2");
  EXPECT_EQ(context.platform, "linux");
  EXPECT_EQ(context.distribution, "direct");
}

TEST(AnalyticsHandOff, AnExceptionReportIsScrubbedBeforeAnyBackendSeesIt) {
  Configured a;
  ExceptionProperties report;
  // The path replacement swallows everything after the path's start, the space and the 250 letters
  // included. What remains is `at <path>`, short enough that no ellipsis is added.
  report.kind = "at /home/ana/x " + std::string(250, 'k');
  // The bound counts characters, not bytes: 501 characters, of which 500 stay (499 plus one
  // two-byte letter) and an ellipsis follows. A cut at byte 500 would split the first accented
  // letter in half.
  report.message = std::string(499, 'm') + "\u00e9\u00e9";  // 501 characters
  // A hundred frames against a bound of 40. Each function name is 201 characters, one over its
  // limit, and each file lies in a home folder that must not get out.
  for (int i = 0; i < 100; ++i) {
    report.frames.push_back({std::string(201, 'f'), "/home/ana/w/src/" + std::to_string(i), i});
  }
  enqueue_event(*a.state, Event{report});
  ASSERT_EQ(a.recorder->contexts.size(), 1u);
  const auto& sent = std::get<ExceptionProperties>(a.recorder->contexts[0].event.record);
  EXPECT_EQ(sent.kind, "at <path>");
  EXPECT_EQ(sent.message, std::string(499, 'm') + "\u00e9\u2026");
  ASSERT_EQ(sent.frames.size(), 40u);
  // Frame 39 being the last one shows that the first forty are kept, in order. The file is
  // shortened from its `src` folder on, so the home folder and the user's name are gone.
  EXPECT_EQ(sent.frames[39].file, "src/39");
  EXPECT_EQ(sent.frames[0].function, std::string(200, 'f') + "\u2026");
}

TEST(AnalyticsHandOff, ARefusingBackendIsNamedOnceAndTheNextStillGetsTheEvent) {
  tessarine::log::CaptureSink logs;
  auto refusing = std::make_shared<Recorder>("first", true);
  auto second = std::make_shared<Recorder>("second");
  AnalyticsParts parts;
  parts.backends = {refusing, second};
  // The identity has to be on, or the event would be dropped before it reached either backend and
  // no warning would appear.
  parts.identity.enabled = true;
  Analytics state(std::move(parts));
  enqueue_event(state, Event{AppStarted{}});
  // The refusing backend comes first in the list, so this event could arrive only if the hand-off
  // went on after the failure.
  EXPECT_EQ(second->contexts.size(), 1u);
  auto warnings = logs.matching("couldn't enqueue analytics event");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, tessarine::log::Level::Warn);
  EXPECT_EQ(warnings[0].target, "tessarine_lib::analytics");
  // The whole field list is compared: the warning names the provider and does not carry the
  // backend's error text, `refused`.
  EXPECT_EQ(warnings[0].fields,
            (std::vector<std::pair<std::string, std::string>>{{"provider", "first"}}));
}

TEST(AnalyticsHandOff, AReportFromInsideACaptureIsDroppedInsteadOfDeadlocking) {
  Configured a;
  bool inner_returned = false;
  // Runs inside the recorder's capture, on the thread that is already handing an event over. The
  // flag lets it re-enter once, so the second send below is a plain one.
  a.recorder->on_capture = [&] {
    if (inner_returned) return;
    enqueue_event(*a.state, Event{ScreenProperties{Screen::Results}});
    inner_returned = true;
  };
  a.send();
  // True only if the nested call came back. Had it waited for the lock its own thread holds, the
  // test would hang instead of reaching this line.
  EXPECT_TRUE(inner_returned);
  ASSERT_EQ(a.recorder->contexts.size(), 1u);
  EXPECT_EQ(a.recorder->contexts[0].event, Event{AppStarted{}});
  a.send();  // the lock was released
  EXPECT_EQ(a.recorder->contexts.size(), 2u);
}

TEST(AnalyticsHandOff, AFaultDuringAHandOffDoesNotSilenceTheThread) {
  Configured a;
  bool fault = false;
  AnalyticsParts parts;
  parts.backends.push_back(a.recorder);
  parts.identity = Identity{new_uuid_v4(), true};
  // The fault is switched on after the state is built, so construction reads a working clock and
  // the throw comes from inside enqueue_event. The lambda refers to `fault` and `a`, both declared
  // before the state and so destroyed after it.
  parts.clock = [&] {
    if (fault) throw std::runtime_error("clock fault");
    return a.clock.now;
  };
  Analytics state(std::move(parts));
  fault = true;
  EXPECT_THROW(enqueue_event(state, Event{AppStarted{}}), std::runtime_error);
  fault = false;
  // This event must not be taken for a nested report. If the mark for a hand-off in progress were
  // left set when the exception passed through, this thread's later events would be dropped and
  // the count below would stay at 0.
  enqueue_event(state, Event{AppStarted{}});
  EXPECT_EQ(a.recorder->contexts.size(), 1u);
}

TEST(AnalyticsState, TheInertStateDropsEverythingAndCannotBeSwitchedOn) {
  Analytics inert;
  EXPECT_FALSE(inert.enabled());
  EXPECT_FALSE(inert.configured());
  EXPECT_TRUE(inert.identity().installation_id.is_nil());
  // Even the inert state has a proper session id, so callers can read the session without asking
  // first whether analytics is configured.
  EXPECT_EQ(inert.session().id.version(), 7u);
  EXPECT_EQ(inert.app_version, "1.0.2");
  EXPECT_EQ(inert.distribution, "development");
  enqueue_event(inert, Event{AppStarted{}});
  // Switching on an inert state is an error with a message, not a silent no-op, and the flag stays
  // down afterwards.
  auto result = set_analytics_enabled(inert, true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "analytics is not configured");
  EXPECT_FALSE(inert.enabled());
  // The text is compared whole, so the key order and the lack of spaces count too.
  EXPECT_EQ(write_analytics_status(inert.enabled(), inert.configured()),
            R"({"enabled":false,"configured":false})");
  EXPECT_EQ(write_analytics_status(true, true), R"({"enabled":true,"configured":true})");
}

TEST(AnalyticsSetting, SwitchingRewritesTheFileAndKeepsTheId) {
  testing::TempTree folder;
  auto identity = load_identity(folder.root());
  ASSERT_TRUE(identity);
  Configured a(true, folder.root());
  const Uuid id = a.state->identity().installation_id;
  const auto file = folder.root() / "analytics.json";
  // The repeated `true` checks that setting the value it already has still rewrites the file.
  for (bool value : {false, true, true}) {
    SCOPED_TRACE(value);
    // Not JSON at all, so a switch that read the file first could not succeed. The file is rebuilt
    // from the identity in memory.
    write_text(file, "edited by hand");
    ASSERT_TRUE(set_analytics_enabled(*a.state, value));
    EXPECT_EQ(a.state->enabled(), value);
    EXPECT_EQ(a.state->identity(), (Identity{id, value}));
    EXPECT_EQ(read_text(file), write_identity(Identity{id, value}));
  }
  // One `false` among the three values gives one discard; switching on adds none.
  EXPECT_EQ(a.recorder->discards, 1);  // switching off dropped what the backend held
}

// Runs without the capabilities that let root write anywhere.
TEST(AnalyticsSetting, DisablingInAFolderThatRefusesWritesStillStopsEvents) {
  testing::TempTree folder;
  ASSERT_TRUE(load_identity(folder.root()));
  const auto file = folder.root() / "analytics.json";
  const std::string before = read_text(file);
  Configured a(true, folder.root());
  // Without write permission on the folder, no file can be created in it or renamed into it.
  ASSERT_EQ(::chmod(folder.root().c_str(), 0500), 0);
  // The permissions come back right after the call, ahead of the ASSERT that may leave the test,
  // so that the temporary folder can be removed in either case.
  auto result = set_analytics_enabled(*a.state, false);
  ::chmod(folder.root().c_str(), 0700);
  ASSERT_FALSE(result);
  // Switching off lowers the flag even though the store failed, and the error is still returned.
  // Switching on, further down, raises it only when the store succeeds. A failed write therefore
  // ends with nothing being sent in both directions.
  EXPECT_FALSE(a.state->enabled());
  a.send();
  EXPECT_TRUE(a.recorder->contexts.empty());
  EXPECT_EQ(read_text(file), before);  // the next start is on again

  // Enabling that fails leaves it off.
  ASSERT_EQ(::chmod(folder.root().c_str(), 0500), 0);
  result = set_analytics_enabled(*a.state, true);
  ::chmod(folder.root().c_str(), 0700);
  EXPECT_FALSE(result);
  EXPECT_FALSE(a.state->enabled());
}

// A fault reported from inside the file write of the setting (the panic
// hook hands the report to enqueue_event on the same thread) neither waits on
// a lock its own thread holds nor is lost while analytics is on.
TEST(AnalyticsSetting, AFaultWhileTheSettingIsWrittenIsReportedWithoutWaitingOnItself) {
  testing::TempTree folder;
  auto recorder = std::make_shared<Recorder>();
  AnalyticsParts parts;
  parts.backends.push_back(recorder);
  parts.identity = Identity{new_uuid_v4(), true};
  parts.settings_dir = folder.root();
  // Stands in for the file write and panics on each call, which puts the panic hook to work in the
  // middle of set_analytics_enabled.
  parts.store_identity = [](const std::filesystem::path&, const Identity&) -> Result<void> {
    panic("the disk driver faulted");
  };
  auto state = std::make_shared<Analytics>(std::move(parts));
  // The hook is global to the process, so the previous one is kept here and put back at the end
  // for the tests that follow.
  panicking::Hook previous = panicking::take_hook();
  panicking::set_hook([state](const panicking::PanicInfo& info) {
    enqueue_event(
        *state, Event{ExceptionProperties{.kind = "panic", .message = info.message.value_or("")}});
  });

  for (bool value : {true, false}) {
    SCOPED_TRACE(value);
    const std::size_t before = recorder->contexts.size();
    // On a thread of its own: should it wait on itself, the test fails
    // rather than hangs (the thread is then left behind).
    auto outcome = std::make_shared<std::promise<bool>>();
    // The lambda copies the shared pointers: once detached, the thread may outlive this test, and
    // the state and the promise must live as long as it does.
    std::thread([state, value, outcome] {
      try {
        (void)set_analytics_enabled(*state, value);
        outcome->set_value(false);
      } catch (const panicking::Panic&) {
        outcome->set_value(true);
      }
    }).detach();
    auto raised = outcome->get_future();
    ASSERT_EQ(raised.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The panic must also travel out of set_analytics_enabled to its caller; reporting it does not
    // swallow it.
    EXPECT_TRUE(raised.get());
    // Switching on while on, the report goes out; switching off, the flag is
    // already down and it is dropped.
    ASSERT_EQ(recorder->contexts.size(), before + (value ? 1u : 0u));
    if (value) {
      const auto& report = std::get<ExceptionProperties>(recorder->contexts.back().event.record);
      EXPECT_EQ(report.message, "the disk driver faulted");
    }
  }
  panicking::set_hook(std::move(previous));
}

// --- start-up ---

struct StartUp {
  testing::TempTree home;
  // Built from `home`, which therefore has to be declared first. Neither level below the root
  // exists yet, so start-up has to create them, as on a fresh install.
  std::filesystem::path folder = home.root() / "config" / "com.tessarine";
  fake::CaptureServer server;

  AnalyticsSetup setup(std::string key = "phc_key") {
    AnalyticsSetup s;
    s.project_key = std::move(key);
    s.host = server.origin();
    // The capture server speaks plain HTTP. Without this switch its origin is refused as invalid
    // configuration, which the `no seam` case below relies on.
    s.allow_loopback_http = true;
    s.settings_dir = folder;
    s.app_version = "1.0.2";
    return s;
  }
};

TEST(AnalyticsStartUp, AFreshInstallIsConfiguredEnabledAndDirect) {
  StartUp s;
  tessarine::log::CaptureSink logs;
  auto state = init_analytics_from(s.setup());
  EXPECT_TRUE(state->configured());
  EXPECT_TRUE(state->enabled());
  EXPECT_EQ(state->distribution, "direct");
  EXPECT_EQ(state->backends[0]->name(), "posthog");
  // The identity is stored during start-up itself, before any event is sent.
  EXPECT_EQ(read_text(s.folder / "analytics.json"), write_identity(state->identity()));
  EXPECT_TRUE(logs.events().empty());
}

TEST(AnalyticsStartUp, ASandboxMakesItAppStoreEvenWhenEmpty) {
  StartUp s;
  ::setenv("APP_SANDBOX_CONTAINER_ID", "", 1);
  // The variable's presence decides, not its content: here it is set but empty. It is removed
  // again right after the call, so that later tests in the process see `direct`.
  auto state = init_analytics_from(s.setup());
  ::unsetenv("APP_SANDBOX_CONTAINER_ID");
  EXPECT_EQ(state->distribution, "app_store");
}

TEST(AnalyticsStartUp, AStoredOffGivesAConfiguredStateThatIsOff) {
  StartUp s;
  std::filesystem::create_directories(s.folder);
  // The keys stand in the opposite order to the other identity texts here and the id is in upper
  // case. Both are accepted, and the id comes back in lower case.
  write_text(s.folder / "analytics.json",
             R"({"enabled":false,"installation_id":"0F8E2C6A-4B1D-4E7F-9A3C-5D2B8E1F0A47"})");
  auto state = init_analytics_from(s.setup());
  EXPECT_TRUE(state->configured());
  EXPECT_FALSE(state->enabled());
  EXPECT_EQ(state->identity().installation_id.to_string(), "0f8e2c6a-4b1d-4e7f-9a3c-5d2b8e1f0a47");
}

TEST(AnalyticsStartUp, EachFailureGivesTheInertStateWithAtMostOneWarning) {
  const std::string disabled = "analytics disabled: configuration or storage unavailable";
  const std::string invalid = "PostHog disabled: invalid configuration";
  struct Case {
    std::string name;
    // Runs after the setup is made and before start-up, so a case can change either the setup or
    // what is on disk.
    std::function<void(StartUp&, AnalyticsSetup&)> arrange;
    std::string warning;  // empty: none at all
    bool file_created;
  };
  const std::vector<Case> cases = {
      {"blank key", [](StartUp&, AnalyticsSetup& a) { a.project_key = " \t\n"; }, "", false},
      {"plain http elsewhere",
       [](StartUp&, AnalyticsSetup& a) { a.host = "http://example.com"; }, invalid, false},
      {"no seam", [](StartUp&, AnalyticsSetup& a) { a.allow_loopback_http = false; }, invalid,
       false},
      {"no folder",
       [](StartUp&, AnalyticsSetup& a) { a.settings_dir = std::unexpected(Error("no home")); },
       disabled, false},
      {"a file as the folder",
       [](StartUp& s, AnalyticsSetup&) {
         // Creates just the parent, so that a regular file can take the place where start-up needs
         // the folder.
         std::filesystem::create_directories(s.folder.parent_path());
         write_text(s.folder, "");
       },
       disabled, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartUp s;
    auto setup = s.setup();
    c.arrange(s, setup);
    // Opened after `arrange`, so it holds what start-up logs and nothing from preparing the case.
    tessarine::log::CaptureSink logs;
    auto state = init_analytics_from(std::move(setup));
    EXPECT_FALSE(state->configured());
    EXPECT_FALSE(state->enabled());
    EXPECT_EQ(state->distribution, "development");
    const auto events = logs.events();
    if (c.warning.empty()) {
      // A blank key counts as analytics not being set up, which deserves no warning, unlike a bad
      // host or an unusable folder.
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].message, c.warning);
      EXPECT_EQ(events[0].level, tessarine::log::Level::Warn);
      EXPECT_EQ(events[0].target, "tessarine_lib::analytics");
    }
    // No case leaves an identity file, not even the refused hosts, whose folder would have been
    // usable. For the file in the folder's place, exists() looks below a regular file and answers
    // false without throwing.
    EXPECT_EQ(std::filesystem::exists(s.folder / "analytics.json"), c.file_created);
  }
}

TEST(AnalyticsStartUp, AnIdentityFileThatDoesNotReadIsLeftAndAnalyticsIsOff) {
  // An empty file, a byte order mark before the object, an extra key, an id that is a number and a
  // flag that is a string. Each is refused rather than repaired.
  for (const std::string& text : std::vector<std::string>{
           std::string(""), std::string("\xEF\xBB\xBF{}"),
        std::string(R"({"installation_id":"0f8e2c6a-4b1d-4e7f-9a3c-5d2b8e1f0a47","enabled":true,"x":1})"),
        std::string(R"({"installation_id":7,"enabled":true})"),
        std::string(R"({"installation_id":"0f8e2c6a-4b1d-4e7f-9a3c-5d2b8e1f0a47","enabled":"true"})")}) {
    SCOPED_TRACE(text);
    StartUp s;
    std::filesystem::create_directories(s.folder);
    write_text(s.folder / "analytics.json", text);
    tessarine::log::CaptureSink logs;
    auto state = init_analytics_from(s.setup());
    EXPECT_FALSE(state->configured());
    EXPECT_EQ(logs.matching("analytics disabled: configuration or storage unavailable").size(), 1u);
    // The bytes must be unchanged: storing a fresh identity here would replace the installation id
    // for good.
    EXPECT_EQ(read_text(s.folder / "analytics.json"), text);
  }
}

// The whole road: start-up, hand-off, mapping, delivery, the setting and the
// exit flush, against the loopback capture server.
TEST(AnalyticsRoad, EventsReachTheServerMappedAndStopWhenTurnedOff) {
  StartUp s;
  FakeClock clock;
  auto setup = s.setup();
  setup.clock = clock.function();
  // With an hour between flushes, both events stay queued in the client until the flush below,
  // when the flag is already down.
  setup.adjust_client = [](posthog::ClientOptions& options) {
    options.flush_interval = std::chrono::hours(1);
  };
  auto state = init_analytics_from(std::move(setup));
  ASSERT_TRUE(state->configured());
  enqueue_event(*state, Event{AppStarted{}});
  enqueue_event(*state, Event{ScreenProperties{Screen::Settings}});
  ASSERT_TRUE(set_analytics_enabled(*state, false));
  enqueue_event(*state, Event{ScreenProperties{Screen::Results}});

  std::promise<void> flushed;
  // The callback signals the end of the flush. Reading the server before it would race with
  // delivery and could pass by accident.
  flush_analytics(state, [&] { flushed.set_value(); });
  flushed.get_future().wait();

  auto events = s.server.events();
  // Both were queued while on; the before-send hook dropped them once off.
  EXPECT_TRUE(events.empty());

  // A new run with analytics on delivers them, mapped.
  StartUp t;
  // A second StartUp has its own folder and server, so the identity is new and the earlier events
  // cannot be mixed in.
  auto on = init_analytics_from(t.setup());
  enqueue_event(*on, Event{AppStarted{}});
  enqueue_event(*on, Event{ScreenProperties{Screen::Settings}});
  std::promise<void> done;
  flush_analytics(on, [&] { done.set_value(); });
  done.get_future().wait();
  events = t.server.events();
  ASSERT_EQ(events.size(), 2u);
  const std::string id = on->identity().installation_id.to_string();
  const std::string session = on->session().id.to_string();
  EXPECT_EQ(events[0]["event"], "app_started");
  EXPECT_EQ(events[1]["event"], "screen_viewed");
  for (const auto& event : events) {
    EXPECT_EQ(event["distinct_id"], id);
    const auto& p = event["properties"];
    // Both events came moments apart, so they share the one session that the state still reports.
    EXPECT_EQ(p["$session_id"], session);
    EXPECT_EQ(p["$process_person_profile"], false);
    EXPECT_EQ(p["app_version"], "1.0.2");
    EXPECT_EQ(p["distribution"], "direct");
    EXPECT_EQ(p["platform"], "linux");
    EXPECT_EQ(p["$geoip_disable"], true);
  }
  EXPECT_EQ(events[1]["properties"]["screen"], "settings");
  // The key travels once in the batch's envelope, not in each event.
  EXPECT_EQ(t.server.batches()[0]["api_key"], "phc_key");

  // Closed: later events are dropped, and a second flush ends too.
  enqueue_event(*on, Event{AppStarted{}});
  std::promise<void> again;
  flush_analytics(on, [&] { again.set_value(); });
  again.get_future().wait();
  EXPECT_EQ(t.server.events().size(), 2u);
}

// Switching off drops what the client still holds: the events waiting in its
// queue and a batch kept for another attempt, so switching on again at once
// sends none of them.
TEST(AnalyticsRoad, SwitchingOffDropsQueuedEventsAndABatchKeptForRetry) {
  StartUp s;
  auto setup = s.setup();
  // The two long waits keep the client's timers out of the test: what is sent comes from
  // deliver_now or from the flush.
  setup.adjust_client = [](posthog::ClientOptions& options) {
    options.flush_interval = std::chrono::hours(1);
    options.retry_backoff = std::chrono::hours(1);
  };
  auto state = init_analytics_from(std::move(setup));
  ASSERT_TRUE(state->configured());
  // The cast is to a reference, so a backend of another type throws std::bad_cast here rather than
  // giving a null pointer.
  posthog::Client& client = *dynamic_cast<posthog::PostHogBackend&>(*state->backends[0]).client();

  s.server.set_status(503);
  enqueue_event(*state, Event{AppStarted{}});
  ASSERT_TRUE(client.deliver_now());  // refused for now: kept for a retry
  ASSERT_EQ(s.server.requests(), 1u);
  enqueue_event(*state, Event{ScreenProperties{Screen::Settings}});  // queued

  ASSERT_TRUE(set_analytics_enabled(*state, false));
  // Off and on follow each other at once. A check of the flag at sending time would find it up
  // again and let the old events through, so they have to be dropped by the switching off itself.
  ASSERT_TRUE(set_analytics_enabled(*state, true));
  s.server.set_status(200);
  enqueue_event(*state, Event{ScreenProperties{Screen::Results}});
  std::promise<void> flushed;
  flush_analytics(state, [&] { flushed.set_value(); });
  flushed.get_future().wait();

  const auto batches = s.server.batches();
  // The server keeps a body whatever status it answers, so batch 0 is the refused one and batch 1
  // comes from the flush. A resent batch would make three, and a surviving queued event would make
  // batch 1 longer than one.
  ASSERT_EQ(batches.size(), 2u);
  ASSERT_EQ(batches[1]["batch"].size(), 1u);
  EXPECT_EQ(batches[1]["batch"][0]["properties"]["screen"], "results");
}

TEST(AnalyticsRoad, NoBackendsFlushAtOnce) {
  auto inert = std::make_shared<Analytics>();
  bool done = false;
  // With no backend to wait for, the callback runs before flush_analytics returns, so a plain bool
  // is enough.
  flush_analytics(inert, [&] { done = true; });
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace tessarine::analytics
