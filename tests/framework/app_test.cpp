/*
 * Runs whole applications on the headless backend and checks what pages, windows, menus and the
 * exit sequence make of them. HeadlessApp builds the application from a test's Builder callback
 * and runs its loop in a second thread, while the test plays page and user through a Control: it
 * sends an invoke, the handler answers through its responder, and the messages delivered to the
 * window are read back. Tests wait for the start before they send anything. An invoke of
 * plugin:app|version often serves as a fence: once it is answered, work posted to the main thread
 * earlier has run. What Builder callbacks capture by reference is declared ahead of the
 * application, so it outlives the loop thread.
 */
#include "framework/app.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <limits>
#include <optional>
#include <thread>

#include "base/log.h"
#include "base/panic.h"
#include "base/path_text.h"
#include "base/user_folders.h"
#include "framework/args.h"
#include "framework/embedded_assets.h"
#include "framework/headless/headless_backend.h"
#include "framework/invoke_envelope.h"
#include "support/panic_recorder.h"
#include "support/scoped_env.h"

namespace tessarine::framework {
namespace {

using headless::Control;
using headless::HeadlessBackend;

// The default covers a message without a kind. The message itself must be a JSON object, as
// value() throws on other types.
bool is_answer(const Json& m) { return m.value("kind", "") == "answer"; }

// Runs an application on the headless backend in a thread of its own (which
// becomes its main thread); the test talks to it through the control.
class HeadlessApp {
 public:
  explicit HeadlessApp(std::function<void(Builder&)> configure,
                       std::function<void(App&, RunEvent&)> on_run_event = {},
                       std::vector<std::string> args = {"tessarine"}) {
    // The control is taken first, because the move into the builder leaves backend empty.
    auto backend = std::make_unique<HeadlessBackend>();
    control = backend->control();
    Builder builder(std::move(backend), std::move(args));
    // Set before configure runs, so a test can choose its own thread counts; one asks for a single
    // worker.
    builder.runtime_threads(2, 2);
    configure(builder);
    auto built = builder.build(build_app_context(embedded_assets()));
    // EXPECT and not ASSERT, as gtest's fatal assertions can't be used in a constructor. The
    // message is evaluated only when the check fails, so error() isn't asked of a good result.
    EXPECT_TRUE(built) << built.error().message();
    app = std::make_unique<App>(*built);
    // run() blocks until the loop ends, and its return value goes into the promise for wait_code.
    thread = std::jthread([this, on_run_event] { code.set_value(app->run(on_run_event)); });
    // The promise has its shared state from construction on, so the future can be taken even if
    // the loop has already ended.
    future = code.get_future();
  }
  // Ends the loop and joins its thread before the members it uses go away. Tests that called
  // wait_code come here with the loop already over, so exit has to be callable then as well.
  ~HeadlessApp() {
    app->exit(0);
    thread.join();
  }
  // The loop's exit code, once it has ended.
  int wait_code() {
    // A loop still running after ten seconds is recorded as a failure. get() uses the future up,
    // so this can be called once per application.
    EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    return future.get();
  }

  std::shared_ptr<Control> control;
  std::unique_ptr<App> app;
  std::promise<int> code;
  std::future<int> future;
  // Declared last and so destroyed first, ahead of the app and the promise that the thread works
  // with.
  std::jthread thread;
};

// Passed to HeadlessApp as its whole configuration by tests that need these services; without them
// the matching commands are answered "not found".
void default_services(Builder& b) {
  b.service(Service::Clipboard).service(Service::Dialogs).service(Service::Notifications);
}

TEST(App, InvokeIsAnsweredFromAWorkerThread) {
  std::thread::id main_thread;
  std::promise<std::thread::id> answered_on;
  HeadlessApp h([&](Builder& b) {
    b.invoke_handler([&](Invoke invoke) {
      // The handler runs on the application's main thread. Its id is stored before the task is
      // spawned and compared at the end with the id of the thread that answered.
      main_thread = std::this_thread::get_id();
      if (invoke.command() != "echo") return false;
      invoke.app().runtime()->spawn([invoke, &answered_on] {
        answered_on.set_value(std::this_thread::get_id());
        invoke.responder().resolve(Json{{"got", invoke.args()}, {"from", invoke.window().label()}});
      });
      // True means the command was taken, even though its answer comes later from the worker.
      // False hands the name back to the framework.
      return true;
    });
  });
  ASSERT_TRUE(h.control->wait_started());
  // U+2028 is a line separator, which older JavaScript didn't allow inside a string literal, so it
  // has to survive the way to the page and back.
  auto answer = h.control->invoke("main", "echo", Json{{"path", "/tmp/ä \u2028"}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE((*answer)["ok"].get<bool>());
  EXPECT_EQ((*answer)["value"], (Json{{"got", {{"path", "/tmp/ä \u2028"}}}, {"from", "main"}}));
  EXPECT_NE(answered_on.get_future().get(), main_thread);
}

// A command that already holds its answer as JSON text hands it over as it
// stands: the page parses the same value, keys in the written order, with
// line separators escaped so the delivery script stays valid.
TEST(App, JsonTextAnswersReachThePageUnchanged) {
  // Each part would show a different change on the way: z before a shows sorting,
  // 18446744073709551615 (2**64 - 1) shows a detour through a double or a signed integer, and the
  // separators, the quote and the closing tag show wrong escaping.
  const std::string text =
      "{\"z\":18446744073709551615,\"a\":[1,-2,true,null],\"name\":\"x\u2028y\u2029\\\"</script>\"}";
  HeadlessApp h([&](Builder& b) {
    b.invoke_handler([&](Invoke invoke) {
      invoke.app().runtime()->spawn([invoke, &text] { invoke.responder().resolve_json_text(text); });
      return true;
    });
  });
  ASSERT_TRUE(h.control->wait_started());
  auto answer = h.control->invoke("main", "tree_get");
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["kind"], "answer");
  EXPECT_TRUE((*answer)["ok"].get<bool>());
  const Json& value = (*answer)["value"];
  EXPECT_EQ(value, Json::parse(text));
  // Comparing the dumped text shows the order of the keys, so an answer that was parsed and
  // written again with sorted keys would fail here.
  EXPECT_EQ(value.dump(), Json::parse(text).dump()) << "keys keep the written order";
  EXPECT_EQ(value["name"], "x\u2028y\u2029\"</script>");
  const auto record = h.control->window("main");
  ASSERT_TRUE(record);
  // Looks at the whole record and not only at the awaited answer, since a delivery that couldn't
  // be read would stand beside it.
  for (const Json& m : record->delivered) EXPECT_NE(m["kind"], "malformed");
}

TEST(App, TheDeliveryScriptCallsTheBridgeWithTheMessageTextAsItStands) {
  const std::string message = R"({"kind":"event","event":"x","payload":"a\u2028b"})";
  EXPECT_EQ(delivery_script(message), "window.__TESSARINE__.__deliver(" + message + ");");
}

TEST(App, UnknownNamesAreAnsweredNotFoundWithTheNameAsInvoked) {
  HeadlessApp h([](Builder& b) {
    b.invoke_handler([](Invoke invoke) {
      // Returning false without touching the responder is how a handler declines, and the
      // framework then writes the "not found" answer.
      if (invoke.command() != "tree_get") return false;
      invoke.responder().resolve(nullptr);
      return true;
    });
  });
  ASSERT_TRUE(h.control->wait_started());
  auto known = h.control->invoke("main", "tree_get");
  ASSERT_TRUE(known);
  EXPECT_TRUE((*known)["ok"].get<bool>());
  EXPECT_TRUE((*known)["value"].is_null());
  // Near misses of tree_get: another case, a trailing space, a missing last letter and no name.
  // Names are compared whole, and the answer quotes them untouched, so the empty name gives
  // "Command  not found" with two spaces.
  for (std::string name : {"Tree_get", "tree_get ", "tree_ge", "", "plugin:nothing|here"}) {
    SCOPED_TRACE(name);
    auto answer = h.control->invoke("main", name);
    ASSERT_TRUE(answer);
    EXPECT_FALSE((*answer)["ok"].get<bool>());
    // A plugin: name has to pass the grants first, so an unknown one is refused there and doesn't
    // get as far as "not found".
    if (name.starts_with("plugin:")) {
      EXPECT_EQ((*answer)["value"], "Command " + name + " not allowed by ACL");
    } else {
      EXPECT_EQ((*answer)["value"], "Command " + name + " not found");
    }
  }
}

TEST(App, FailureIsTheStringItself) {
  HeadlessApp h([](Builder& b) {
    b.invoke_handler([](Invoke invoke) {
      invoke.responder().reject("path doesn't exist");
      return true;
    });
  });
  ASSERT_TRUE(h.control->wait_started());
  auto answer = h.control->invoke("main", "tree_initialize", Json{{"path", "/nope"}});
  ASSERT_TRUE(answer);
  EXPECT_FALSE((*answer)["ok"].get<bool>());
  // The page gets the bare string as the value, not an object wrapped around it.
  EXPECT_EQ((*answer)["value"], Json("path doesn't exist"));
}

TEST(App, ResponderAnswersExactlyOnceFromAnyThread) {
  std::promise<std::vector<int>> results;
  HeadlessApp h([&](Builder& b) {
    b.invoke_handler([&](Invoke invoke) {
      // The framework has to notice that the last copy of the invoke is gone and answer in the
      // command's place, or the page would wait for ever.
      if (invoke.command() == "dropped") return true;  // lets go without answering
      std::thread([invoke, &results] {
        // int and not bool: the racers write neighbouring elements at the same time, which is a
        // data race in a std::vector<bool>, where elements share bytes.
        std::vector<int> won(8);
        std::latch go(8);
        std::vector<std::jthread> racers;
        for (int i = 0; i < 8; ++i) {
          racers.emplace_back([&, i] {
            // The latch opens when the eighth thread arrives, so the calls start together and
            // really compete.
            go.arrive_and_wait();
            // Even threads resolve and odd ones reject, so both ways of answering compete for the
            // one place. Each call returns whether it was the one that answered.
            won[i] = (i % 2 == 0 ? invoke.responder().resolve(i) : invoke.responder().reject("no"))
                         ? 1
                         : 0;
          });
        }
        // Destroying the jthreads joins them, so won is complete before it is handed over.
        racers.clear();
        results.set_value(won);
      }).detach();
      return true;
    });
  });
  ASSERT_TRUE(h.control->wait_started());
  // Doesn't wait for the answer but returns the request id, by which the answer is looked up once
  // the race is decided.
  auto id = h.control->invoke_async("main", "race");
  auto won = results.get_future().get();
  EXPECT_EQ(std::count(won.begin(), won.end(), 1), 1);
  ASSERT_TRUE(h.control->wait_answer("main", id));
  auto dropped = h.control->invoke("main", "dropped");
  ASSERT_TRUE(dropped);
  EXPECT_EQ((*dropped)["value"], "command dropped ended without an answer");
  // Exactly one answer per request reached the page.
  auto answers = h.control->wait_messages("main", is_answer, 2);
  ASSERT_TRUE(answers);
  // One answer for the race and one for the dropped command; a second answer to the race would
  // make it three.
  EXPECT_EQ(answers->size(), 2u);
}

TEST(App, AFaultInACommandTaskIsReportedOnceAndItsInvokeStillAnswered) {
  tessarine::testing::PanicRecorder panics;
  HeadlessApp h([](Builder& b) {
    b.runtime_threads(1, 1);  // one worker: the tasks run one after another
    b.invoke_handler([](Invoke invoke) {
      const std::string command = invoke.command();
      invoke.app().runtime()->spawn([invoke, command] {
        // Neither fault gets as far as resolve, so the page hears of it only because the task's
        // copy of the invoke is let go when the task ends.
        if (command == "throws") throw std::runtime_error("the task broke");
        if (command == "panics") tessarine::panic("the task gave up");
        invoke.responder().resolve(nullptr);
      });
      return true;
    });
  });
  ASSERT_TRUE(h.control->wait_started());
  for (const std::string command : {"throws", "panics"}) {
    auto answer = h.control->invoke("main", command);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["value"], "command " + command + " ended without an answer");
  }
  // The worker has finished with both faults once it runs the next task.
  ASSERT_TRUE(h.control->invoke("main", "answers"));

  const auto infos = panics.infos();
  ASSERT_EQ(infos.size(), 2u);
  // The reports are in the order of the invokes, as each was answered before the next was sent and
  // one worker ran them.
  EXPECT_EQ(infos[0].message, "the task broke");
  ASSERT_TRUE(infos[0].location);
  EXPECT_TRUE(infos[0].location->file.ends_with("src/framework/runtime.cpp"));  // the catch
  EXPECT_EQ(infos[1].message, "the task gave up");
  ASSERT_TRUE(infos[1].location);
  EXPECT_TRUE(infos[1].location->file.ends_with("app_test.cpp"));  // the panic itself
}

TEST(App, ChannelMessagesArriveInOrderBeforeTheAnswer) {
  HeadlessApp h([](Builder& b) {
    b.invoke_handler([](Invoke invoke) {
      if (invoke.command() != "download") return false;
      auto channel = invoke.channel("onProgress");
      // A missing argument or one that is no channel comes back as an error, which the handler
      // passes on. It still returns true, as it has answered.
      if (!channel) {
        invoke.responder().reject(channel.error().message());
        return true;
      }
      // The channel is copied out of the result into the task, which runs after this handler has
      // returned.
      invoke.app().runtime()->spawn([invoke, channel = *channel] {
        for (int i = 1; i <= 200; ++i) {
          (void)channel.send(Json{{"downloaded", i}, {"total", 200}});
        }
        invoke.responder().resolve(nullptr);
      });
      return true;
    });
  });
  ASSERT_TRUE(h.control->wait_started());
  // A channel is passed as an object with the member __channel__, and its number comes back in
  // each message sent over it.
  auto answer = h.control->invoke("main", "download", Json{{"onProgress", {{"__channel__", 7}}}});
  ASSERT_TRUE(answer);
  EXPECT_TRUE((*answer)["ok"].get<bool>());
  auto delivered = h.control->window("main")->delivered;
  // 200 channel messages and the answer. The answer is the last thing the task sends, so once it
  // is here the messages before it must be too.
  ASSERT_EQ(delivered.size(), 201u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(delivered[i]["kind"], "channel");
    EXPECT_EQ(delivered[i]["channel"], 7);
    EXPECT_EQ(delivered[i]["message"]["downloaded"], i + 1);
  }
  EXPECT_EQ(delivered[200]["kind"], "answer");

  auto missing = h.control->invoke("main", "download");
  EXPECT_EQ((*missing)["value"],
            "invalid args `onProgress` for command `download`: command download missing required "
            "key onProgress");
  // A bare 3 is a number and not the object that stands for a channel, so it is refused like a
  // missing one.
  auto wrong = h.control->invoke("main", "download", Json{{"onProgress", 3}});
  EXPECT_FALSE((*wrong)["ok"].get<bool>());
}

TEST(App, EventsReachListeningWindows) {
  HeadlessApp h([](Builder& b) {
    b.setup([](App& app) {
      WindowConfig settings;
      settings.label = "settings";
      settings.url = "index.html?settings";
      settings.title = "Settings";
      ASSERT_TRUE(app.create_window(settings));
    });
  });
  ASSERT_TRUE(h.control->wait_started());
  // The relative url is resolved against the application's own origin, with its query kept.
  EXPECT_EQ(h.control->window("settings")->url, "tessarine://localhost/index.html?settings");
  for (std::string label : {"main", "settings"}) {
    auto listened = h.control->invoke(label, "plugin:event|listen",
                                      Json{{"event", "scan-finished"}, {"handler", 4}});
    ASSERT_TRUE(listened);
    // listen returns the handler's number as the event id, and the same 4 is given to unlisten
    // further down.
    EXPECT_EQ((*listened)["value"], 4);
  }
  ASSERT_TRUE(h.app->emit("scan-finished", nullptr));
  // No window listens to this name, so it must add nothing to the counts checked below.
  ASSERT_TRUE(h.app->emit("not-listened", 1));
  auto is_event = [](const Json& m) { return m.value("kind", "") == "event"; };
  for (std::string label : {"main", "settings"}) {
    auto events = h.control->wait_messages(label, is_event, 1);
    ASSERT_TRUE(events) << label;
    EXPECT_EQ(events->front(),
              (Json{{"kind", "event"}, {"event", "scan-finished"}, {"payload", nullptr}}));
  }
  // To one label only.
  ASSERT_TRUE(h.app->emit_to("main", "scan-finished", Json{{"n", 2}}));
  ASSERT_TRUE(h.control->wait_messages("main", is_event, 2));
  // A page emits to every window (itself included).
  auto emitted = h.control->invoke("settings", "plugin:event|emit",
                                   Json{{"event", "scan-finished"}, {"payload", "from settings"}});
  EXPECT_TRUE((*emitted)["ok"].get<bool>());
  ASSERT_TRUE(h.control->wait_messages("main", is_event, 3));
  ASSERT_TRUE(h.control->wait_messages("settings", is_event, 2));
  // Unlisten stops the deliveries.
  h.control->invoke("main", "plugin:event|unlisten",
                    Json{{"event", "scan-finished"}, {"eventId", 4}});
  ASSERT_TRUE(h.app->emit("scan-finished", nullptr));
  // Settings still listens, so its third event shows that the last emit has been carried out and
  // that main, after unlisten, was passed over.
  ASSERT_TRUE(h.control->wait_messages("settings", is_event, 3));
  h.control->invoke("main", "plugin:app|version");  // all earlier posts have run
  // wait_messages hands back what matches so far, not just the one asked for. Main has three: the
  // first emit, the one addressed to it and the one from settings. A fourth would mean that
  // unlisten had no effect or that "not-listened" got through.
  EXPECT_EQ(h.control->wait_messages("main", is_event, 1)->size(), 3u);
  // Bad names are refused.
  EXPECT_FALSE(h.app->emit("bad name", nullptr));
  auto bad =
      h.control->invoke("main", "plugin:event|listen", Json{{"event", "a b"}, {"handler", 1}});
  EXPECT_FALSE((*bad)["ok"].get<bool>());
}

TEST(App, ReloadForgetsListenersAndAnswersOfTheOldPage) {
  std::promise<Responder> held;
  HeadlessApp h([&](Builder& b) {
    b.invoke_handler([&](Invoke invoke) {
      // A promise takes one value, which is enough: slow is the only command that comes here, as
      // the plugin: ones are handled by the framework.
      held.set_value(invoke.responder());
      return true;
    });
  });
  ASSERT_TRUE(h.control->wait_started());
  h.control->invoke("main", "plugin:event|listen", Json{{"event", "e"}, {"handler", 1}});
  h.control->invoke_async("main", "slow");
  Responder responder = held.get_future().get();
  h.control->reload("main");
  // Answered on the new page, so the reload is done before the old responder is used and the event
  // emitted.
  h.control->invoke("main", "plugin:app|version");
  responder.resolve("too late");
  ASSERT_TRUE(h.app->emit("e", nullptr));
  h.control->invoke("main", "plugin:app|version");
  auto delivered = h.control->window("main")->delivered;
  // The answer to listen came before the reload and isn't counted either, so the record starts
  // afresh with the new page.
  ASSERT_EQ(delivered.size(), 2u);  // the two version answers only
  EXPECT_EQ(delivered[1]["value"], "1.0.2");
}

TEST(App, GrantsDecideFrameworkCommandsNotProgramCommands) {
  HeadlessApp h([](Builder& b) {
    default_services(b);
    b.invoke_handler([](Invoke invoke) {
      // Echoes the label of the calling window, so the answer shows whom the framework took as the
      // sender.
      invoke.responder().resolve(invoke.window().label());
      return true;
    });
    b.setup([](App& app) {
      WindowConfig other;
      // A second window that has no grants: framework commands are refused to it, while the
      // program's own still run.
      other.label = "other";
      ASSERT_TRUE(app.create_window(other));
    });
  });
  ASSERT_TRUE(h.control->wait_started());
  auto version = h.control->invoke("main", "plugin:app|version");
  EXPECT_EQ((*version)["value"], "1.0.2");
  // Refused even to main, and notify is refused although its service was added: adding a service
  // doesn't grant its commands to a page.
  for (std::string key : {"plugin:window|close", "plugin:window|show", "plugin:window|set_focus",
                          "plugin:window|minimize", "plugin:window|create", "plugin:updater|check",
                          "plugin:notification|notify"}) {
    SCOPED_TRACE(key);
    auto refused = h.control->invoke("main", key, Json{{"label", "main"}});
    EXPECT_FALSE((*refused)["ok"].get<bool>());
    EXPECT_EQ((*refused)["value"], "Command " + key + " not allowed by ACL");
  }
  // Neither window was closed and none was created, so the refused commands had no effect behind
  // their error answers.
  EXPECT_EQ(h.control->window_labels(), (std::vector<std::string>{"main", "other"}));
  auto from_other = h.control->invoke("other", "plugin:app|version");
  EXPECT_EQ((*from_other)["value"], "Command plugin:app|version not allowed by ACL");
  auto own = h.control->invoke("other", "tree_get");
  EXPECT_EQ((*own)["value"], "other");
  // Granted, but no handler: not found.
  auto tray = h.control->invoke("main", "plugin:tray|new");
  EXPECT_EQ((*tray)["value"], "Command plugin:tray|new not found");
}

TEST(App, PagesOutsideTheOriginAreNotHeard) {
  std::atomic<int> calls{0};
  HeadlessApp h([&](Builder& b) {
    b.invoke_handler([&](Invoke invoke) {
      ++calls;
      invoke.responder().resolve(nullptr);
      return true;
    });
  });
  ASSERT_TRUE(h.control->wait_started());
  // A well-formed invoke that would be served; only the last argument, false, marks it as coming
  // from outside the origin.
  h.control->send("main", R"({"kind":"invoke","id":1,"cmd":"tree_get","args":{}})", false);
  h.control->send("main", "not json", true);
  // The messages from here on come from the right origin but are no usable invoke: one has no id,
  // one has a number for its kind and one is an array. None gives an id to answer to, so they are
  // dropped.
  h.control->send("main", R"({"kind":"invoke","cmd":"tree_get"})", true);
  h.control->send("main", R"({"kind":7,"id":2,"cmd":"tree_get"})", true);
  h.control->send("main", R"([1,2,3])", true);
  auto answer = h.control->invoke("main", "tree_get");
  ASSERT_TRUE(answer);
  EXPECT_EQ(calls.load(), 1);
  // Only the valid invoke leaves a trace: one call and one delivery.
  EXPECT_EQ(h.control->window("main")->delivered.size(), 1u);
}

// Page messages the framework will not read whole: each is refused before any
// command sees it, and answered to the request id its first members give.
TEST(App, UnreadablePageMessagesAreRefusedAndAnswered) {
  std::atomic<int> calls{0};
  HeadlessApp h([&](Builder& b) {
    b.invoke_handler([&](Invoke invoke) {
      ++calls;
      invoke.responder().resolve(invoke.args().size());
      return true;
    });
  });
  ASSERT_TRUE(h.control->wait_started());
  // Ids are written as 1000 + id, so they have four digits in each text and the args value starts
  // at column 48 throughout. The error columns in the table can be worked out from there.
  const auto invoke_text = [](int id, const std::string& args) {
    return R"({"kind":"invoke","id":)" + std::to_string(1000 + id) + R"(,"cmd":"echo","args":)" +
           args + "}";
  };
  const std::size_t kDeep = 100'000;
  const std::string deep = std::string(kDeep, '[') + std::string(kDeep, ']');
  // The text alone is as long as the limit, so the members around it push the message over.
  std::string large = invoke_text(5, R"({"text":")" + std::string(kMaxPageMessageBytes, 'x') + "\"}");
  struct Case {
    std::string_view name;
    std::string text;
    std::string answer;
  };
  // The columns follow from args starting at 48. For {"a":1,"a":2} the second name ends at 57. In
  // the deep case the brackets start at 53; message and args are already two levels, so the 511th
  // bracket, at column 563, is level 513 and the first one over 512. The trailing comma's brace
  // stands at 55.
  const Case cases[] = {
      {"nested 100,000 deep", invoke_text(1, R"({"x":)" + deep + "}"),
       "invalid invoke: nested more than 512 deep at line 1 column 563"},
      {"a repeated member", invoke_text(2, R"({"a":1,"a":2})"),
       "invalid invoke: duplicate field \"a\" at line 1 column 57"},
      {"text after a NUL", invoke_text(3, "{}") + std::string(1, '\0') + "{}",
       "invalid invoke: trailing characters at line 1 column 51"},
      {"a byte-order mark", "\xEF\xBB\xBF" + invoke_text(4, "{}"),
       "invalid invoke: expected value at line 1 column 1"},
      {"over the size limit", std::move(large),
       "invalid invoke: the message is larger than 4194304 bytes"},
      {"a lone surrogate", invoke_text(6, R"({"path":"/tmp/\ud800x"})"),
       "invalid invoke: syntax error while parsing value - invalid string: surrogate "
       "U+D800..U+DBFF must be followed by U+DC00..U+DFFF; last read: "
       "'...s\":{\"path\":\"/tmp/\\ud800x' at line 1 column 68"},
      {"an invalid escape", invoke_text(7, R"({"a":"\q"})"),
       "invalid invoke: syntax error while parsing value - invalid string: forbidden character "
       "after backslash; last read: '...\":\"echo\",\"args\":{\"a\":\"\\q' at line 1 column 55"},
      {"a trailing comma", invoke_text(8, R"({"a":1,})"),
       "invalid invoke: syntax error while parsing object key - unexpected '}'; expected string "
       "literal at line 1 column 55"},
      {"the id before the kind", R"({ "id" : 1009 , "kind" : "invoke", "cmd":"echo","args":[,]})",
       "invalid invoke: syntax error while parsing value - unexpected ','; expected '[', '{', or "
       "a literal at line 1 column 57"},
      {"a repeated id", R"({"kind":"invoke","id":1010,"id":8,"cmd":"echo","args":{}})",
       "invalid invoke: duplicate field \"id\" at line 1 column 31"},
  };
  // The answer comes as soon as the message is refused; the wait is long
  // only for a sanitizer build on a loaded machine.
  constexpr std::chrono::seconds kLongWait{120};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // get_ptr gives null for anything but an unsigned number, so each case must start with a
    // readable id of that type.
    const std::uint64_t id = *leading_invoke_id(c.text)->get_ptr<const Json::number_unsigned_t*>();
    h.control->send("main", c.text);
    auto answer = h.control->wait_answer("main", id, kLongWait);
    ASSERT_TRUE(answer);
    EXPECT_FALSE((*answer)["ok"].get<bool>());
    EXPECT_EQ((*answer)["value"], c.answer);
  }
  // Not one of the refused messages may have reached the handler, although they name a command it
  // would have served.
  EXPECT_EQ(calls.load(), 0);

  // Without a request id among the first members a refused message is only
  // logged: nothing is delivered but the answer to the next invoke.
  h.control->clear_delivered("main");
  // These three are refused for their depth, and their ids can't be used: one is an array, one
  // comes third after cmd, one is a fraction. The fourth message comes from outside the origin.
  h.control->send("main", R"({"kind":"invoke","id":[6],"cmd":"echo","args":)" + deep + "}");
  h.control->send("main", R"({"cmd":"echo","kind":"invoke","id":1011,"args":)" + deep + "}");
  h.control->send("main", R"({"kind":"invoke","id":1012.5,"cmd":"echo","args":)" + deep + "}");
  h.control->send("main", R"({"kind":"invoke","id":1013)", false);

  // A wide message is read in one pass and served.
  std::string wide = "{";
  for (int k = 0; k < 200'000; ++k) {
    // Builds "key0":0,"key1":1 and so on. The names all differ, so the check for repeated members
    // has 200,000 of them to tell apart.
    wide += (k == 0 ? "\"key" : ",\"key") + std::to_string(k) + "\":" + std::to_string(k);
  }
  h.control->send("main", invoke_text(20, wide + "}"));
  auto served = h.control->wait_answer("main", 1020, kLongWait);
  ASSERT_TRUE(served);
  // The handler returns the number of members it got, which shows that none was lost. The id 1020
  // is 1000 + 20 from invoke_text.
  EXPECT_EQ((*served)["value"], 200'000);
  EXPECT_EQ(calls.load(), 1);
  // The record was cleared before the four refused messages, so a single delivery means that none
  // of them was answered.
  EXPECT_EQ(h.control->window("main")->delivered.size(), 1u);
}

// The page writes a number as its script holds it: 2**64 as
// 18446744073709552000, which is read as that double, so the command's own
// arguments take it (as a float) or refuse it (naming the member), and the
// message is never refused whole.
TEST(App, NumbersBeyond64BitsReachTheCommandAsThePageWroteThem) {
  std::atomic<int> calls{0};
  HeadlessApp h([&](Builder& b) {
    b.invoke_handler([&](Invoke invoke) {
      ++calls;
      // Generic, so it takes the result of either number type: a value is resolved, and an error
      // is passed on as its text.
      const auto answer = [&](const auto& n) {
        if (n) {
          invoke.responder().resolve(*n);
        } else {
          invoke.responder().reject(n.error().message());
        }
      };
      if (invoke.command() == "as_u64") {
        answer(required_arg<std::uint64_t>(invoke.args(), invoke.command(), "n"));
      } else {
        answer(required_arg<double>(invoke.args(), invoke.command(), "n"));
      }
      return true;
    });
  });
  ASSERT_TRUE(h.control->wait_started());
  struct Case {
    std::string_view name;
    std::string_view command;
    std::string_view number;
    bool ok;
    Json value;
  };
  // Doubles near 2**64 are thousands apart, so 18446744073709552000 reads as 18446744073709551616.
  // Beyond -(2**63) they are 2048 apart, so 1025 further rounds to 2048 further,
  // -9223372036854777856. The last case, 2**64 - 1, still fits an unsigned integer and must stay
  // exact.
  const Case cases[] = {
      {"2**64 as a float", "as_f64", "18446744073709552000", true, 18446744073709551616.0},
      {"-(2**63) - 1025 as a float", "as_f64", "-9223372036854777856", true,
       -9223372036854777856.0},
      {"1e21 as a float", "as_f64", "1e21", true, 1e21},
      {"2**64 as an integer", "as_u64", "18446744073709552000", false,
       "invalid args `n` for command `as_u64`: invalid type: floating point "
       "`1.8446744073709552e+19`, expected u64"},
      {"2**64 - 1 as an integer", "as_u64", "18446744073709551615", true, 18446744073709551615ULL},
  };
  std::uint64_t id = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++id;
    // The message is put together as text so that the digits arrive as written; a Json number
    // would be converted before it was sent.
    h.control->send("main", R"({"kind":"invoke","id":)" + std::to_string(id) + R"(,"cmd":")" +
                                std::string(c.command) + R"(","args":{"n":)" +
                                std::string(c.number) + "}}");
    auto answer = h.control->wait_answer("main", id);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["ok"], c.ok);
    EXPECT_EQ((*answer)["value"], c.value);
  }
  // The refused integer counts as well: its message was read and the handler ran, and only the
  // argument was turned down.
  EXPECT_EQ(calls.load(), 5);
}

// The bridge numbers its requests; a message whose id is neither a string
// nor an integer could never be matched to its answer, so nothing runs. It
// is answered to the id it gave all the same, and logged.
TEST(App, AnInvokeWhoseIdIsNeitherAStringNorAnIntegerRunsNothing) {
  std::atomic<int> calls{0};
  HeadlessApp h([&](Builder& b) {
    b.invoke_handler([&](Invoke invoke) {
      ++calls;
      invoke.responder().resolve(nullptr);
      return true;
    });
  });
  ASSERT_TRUE(h.control->wait_started());
  const log::CaptureSink log;
  const std::string_view ids[] = {"null",
                                  "{}",
                                  "[1]",
                                  "true",
                                  "1.5",
                                  "1e3",
                                  "18446744073709552000",
                                  R"({"kind":"invoke","id":1})"};
  for (const std::string_view id : ids) {
    SCOPED_TRACE(id);
    // Cleared for each id, so the first answer found below belongs to this one and not to an
    // earlier round.
    h.control->clear_delivered("main");
    // Taken before sending, so the check at the end of the round sees exactly one new entry for
    // this id.
    const std::size_t logged = log.matching("refused an invoke whose request id").size();
    h.control->send("main",
                    R"({"kind":"invoke","id":)" + std::string(id) + R"(,"cmd":"echo","args":{}})");
    // The id is read with the same treatment of wide integers, so 18446744073709552000 is expected
    // back as a double; the others come back as the JSON they were.
    const Json expected_id = *read_json(id, kMaxJsonDepth, WideIntegers::AsDouble);
    auto answers = h.control->wait_messages("main", is_answer, 1);
    ASSERT_TRUE(answers);
    EXPECT_EQ(answers->front()["id"], expected_id);
    EXPECT_EQ(answers->front()["ok"], false);
    EXPECT_EQ(answers->front()["value"],
              "invalid invoke: the request id must be a string or an integer");
    EXPECT_EQ(log.matching("refused an invoke whose request id").size(), logged + 1);
  }
  EXPECT_EQ(calls.load(), 0);
  // A string and an integer still run.
  h.control->send("main", R"({"kind":"invoke","id":"a","cmd":"echo","args":{}})");
  h.control->send("main", R"({"kind":"invoke","id":-3,"cmd":"echo","args":{}})");
  // Three answers, because the one to the last refused id is still in the record: it is at index
  // 0, with "a" and -3 after it.
  auto answers = h.control->wait_messages("main", is_answer, 3);
  ASSERT_TRUE(answers);
  EXPECT_EQ((*answers)[1]["id"], "a");
  EXPECT_EQ((*answers)[2]["id"], -3);
  EXPECT_EQ(calls.load(), 2);
}

// A message refused for a repeated name of megabytes is answered, and
// logged, with the name quoted short.
TEST(App, ARefusedMessageQuotesARepeatedNameShort) {
  HeadlessApp h([&](Builder& b) {
    b.invoke_handler([&](Invoke invoke) {
      invoke.responder().resolve(nullptr);
      return true;
    });
  });
  ASSERT_TRUE(h.control->wait_started());
  const log::CaptureSink log;
  // The name appears twice, 2 * 2097088 = 4194176 bytes, and the rest of the message adds 59. The
  // total of 4194235 stays under the limit of 4194304, so the message is refused for the repeated
  // name and not for its size.
  const std::string name(kMaxPageMessageBytes / 2 - 64, 'n');
  const std::string text = R"({"kind":"invoke","id":3001,"cmd":"echo","args":{")" + name +
                           R"(":1,")" + name + R"(":2}})";
  ASSERT_LE(text.size(), kMaxPageMessageBytes);
  h.control->send("main", text);
  auto answer = h.control->wait_answer("main", 3001, std::chrono::seconds(120));
  ASSERT_TRUE(answer);
  const std::string value = (*answer)["value"].get<std::string>();
  EXPECT_TRUE(value.starts_with("invalid invoke: duplicate field \"nnn")) << value.substr(0, 64);
  // The extra 128 bytes leave room for the words around the quoted name, which itself must be cut
  // to kQuotedPathBytes.
  EXPECT_LE(value.size(), kQuotedPathBytes + 128);
  const auto refused = log.matching("refused a message from a page");
  ASSERT_EQ(refused.size(), 1u);
  std::size_t line = refused.front().message.size();
  // Adds up the fields as well as the message, so the long name can't slip into the log through a
  // field.
  for (const auto& [key, field] : refused.front().fields) line += key.size() + field.size();
  EXPECT_LE(line, kQuotedPathBytes + 256);
}

// The request id of a message refused unread comes from its first two
// members alone.
TEST(InvokeEnvelope, TheIdComesFromTheFirstTwoMembers) {
  struct Case {
    std::string_view name;
    std::string text;
    std::optional<Json> id;
  };
  // A number counts only when something after it ends it: "id":7 at the end of the text gives
  // nothing, as more digits might have followed. Values that would need rounding or unescaping
  // give nothing either. Damage after the two members doesn't matter.
  const Case cases[] = {
      {"as the bridge writes it", R"({"kind":"invoke","id":7,"cmd":"x","args":{}})", Json(7u)},
      {"the id first, with white space", "\t{ \"id\" :\n7 ,\r\"kind\":\"invoke\"}", Json(7u)},
      {"the widest id", R"({"kind":"invoke","id":18446744073709551615,)",
       Json(18446744073709551615u)},
      {"a negative id", R"({"kind":"invoke","id":-9223372036854775808,)",
       Json(std::numeric_limits<std::int64_t>::min())},
      {"a string id", R"({"kind":"invoke","id":"r-1",)", Json("r-1")},
      {"broken after the two members", R"({"kind":"invoke","id":7,"args":{"a":"\ud800)",
       Json(7u)},
      {"after a byte-order mark", "\xEF\xBB\xBF{\"kind\":\"invoke\",\"id\":7}", Json(7u)},
      {"cut inside the id", R"({"kind":"invoke","id":7)", std::nullopt},
      {"an id beyond 64 bits", R"({"kind":"invoke","id":18446744073709551616,)", std::nullopt},
      {"a leading zero", R"({"kind":"invoke","id":07,)", std::nullopt},
      {"a fraction", R"({"kind":"invoke","id":7.5,)", std::nullopt},
      {"an exponent", R"({"kind":"invoke","id":7e1,)", std::nullopt},
      {"an escaped string id", R"({"kind":"invoke","id":"r\"1",)", std::nullopt},
      {"an array id", R"({"kind":"invoke","id":[7],)", std::nullopt},
      {"another kind", R"({"kind":"event","id":7,)", std::nullopt},
      {"an escaped name", R"({"ki\u006ed":"invoke","id":7,)", std::nullopt},
      {"the kind twice", R"({"kind":"invoke","kind":"invoke","id":7,)", std::nullopt},
      {"another member first", R"({"cmd":"x","kind":"invoke","id":7,)", std::nullopt},
      {"no object", R"([{"kind":"invoke","id":7}])", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(leading_invoke_id(c.text), c.id);
  }
}

TEST(App, WindowFrameworkCommandsActOnTheSendingWindow) {
  HeadlessApp h(default_services);
  ASSERT_TRUE(h.control->wait_started());
  h.control->set_focus("main", true);
  EXPECT_EQ((*h.control->invoke("main", "plugin:window|is_focused"))["value"], true);
  auto progress = h.control->invoke("main", "plugin:window|set_progress_bar",
                                    Json{{"value", {{"status", "normal"}, {"progress", 42}}}});
  EXPECT_TRUE((*progress)["ok"].get<bool>());
  EXPECT_EQ(h.control->window("main")->progress.status, ProgressState::Status::Normal);
  EXPECT_EQ(h.control->window("main")->progress.progress, 42u);
  // No progress number is needed here, so the status alone must be accepted.
  h.control->invoke("main", "plugin:window|set_progress_bar",
                    Json{{"value", {{"status", "none"}}}});
  EXPECT_EQ(h.control->window("main")->progress.status, ProgressState::Status::None);
  // An unknown status is an error and isn't quietly taken for one of the known ones.
  auto bad = h.control->invoke("main", "plugin:window|set_progress_bar",
                               Json{{"value", {{"status", "sideways"}}}});
  EXPECT_FALSE((*bad)["ok"].get<bool>());
  // A label the page names is not what decides.
  auto hidden = h.control->invoke("main", "plugin:window|hide", Json{{"label", "settings"}});
  EXPECT_TRUE((*hidden)["ok"].get<bool>());
  EXPECT_FALSE(h.control->window("main")->visible);
}

TEST(App, DialogClipboardAndPopupCommands) {
  HeadlessApp h(default_services);
  ASSERT_TRUE(h.control->wait_started());

  // The reply is laid down before the invoke, because the command finds no user to ask and takes
  // this one.
  h.control->answer_open_dialog(std::vector<std::string>{"/home/ann/Videos"});
  auto picked =
      h.control->invoke("main", "plugin:dialog|open",
                        Json{{"options", {{"directory", true}, {"defaultPath", "/home/ann"}}}});
  // One folder comes back as a plain string, although the dialog's reply is a list.
  EXPECT_EQ((*picked)["value"], "/home/ann/Videos");
  ASSERT_EQ(h.control->open_dialogs().size(), 1u);
  EXPECT_TRUE(h.control->open_dialogs()[0].directory);
  EXPECT_EQ(h.control->open_dialogs()[0].default_path, "/home/ann");
  // A folder whose name is not UTF-8: its text form both ways.
  const std::string odd = "/home/ann/lat1_\xE9t\xE9";
  // \xE9 followed by t isn't valid UTF-8, so the path can't go into JSON as it is. The page sees
  // path_text(odd), and as the default path that text must turn back into the same bytes.
  h.control->answer_open_dialog(std::vector<std::string>{odd});
  auto picked_odd = h.control->invoke(
      "main", "plugin:dialog|open",
      Json{{"options", {{"directory", true}, {"defaultPath", path_text(odd)}}}});
  EXPECT_EQ((*picked_odd)["value"], path_text(odd));
  EXPECT_EQ(h.control->open_dialogs().back().default_path, odd);
  h.control->answer_open_dialog(std::nullopt);
  auto cancelled =
      h.control->invoke("main", "plugin:dialog|open", Json{{"options", {{"directory", true}}}});
  // A cancelled dialog is a successful answer of null, so a page can tell it from a failure.
  EXPECT_TRUE((*cancelled)["value"].is_null());

  auto shown =
      h.control->invoke("main", "plugin:dialog|message",
                        Json{{"message", "This file couldn’t be previewed."}, {"kind", "error"}});
  EXPECT_TRUE((*shown)["ok"].get<bool>());
  ASSERT_EQ(h.control->message_dialogs().size(), 1u);
  EXPECT_EQ(h.control->message_dialogs()[0].kind, MessageDialogOptions::Kind::Error);
  // The error calls the command "message", without the plugin:dialog| in front.
  auto no_message = h.control->invoke("main", "plugin:dialog|message", Json::object());
  EXPECT_EQ((*no_message)["value"],
            "invalid args `message` for command `message`: command message missing required key "
            "message");

  auto copied = h.control->invoke("main", "plugin:clipboard-manager|write_text",
                                  Json{{"text", "/home/ann/big file"}});
  EXPECT_TRUE((*copied)["ok"].get<bool>());
  EXPECT_EQ(h.control->clipboard(), "/home/ann/big file");

  // Four bytes for each pixel: 36 * 36 * 4 = 5184. The broken icon at the end of this test has the
  // same sides but only two bytes, and is refused.
  std::vector<int> rgba(36 * 36 * 4, 255);
  h.control->answer_popup("mark");
  auto chosen = h.control->invoke(
      "main", "plugin:menu|popup",
      Json{{"items",
            {{{"kind", "item"},
              {"id", "mark"},
              {"text", "Mark for deletion"},
              {"icon", {{"width", 36}, {"height", 36}, {"rgba", rgba}}}},
             {{"kind", "separator"}},
             {{"kind", "item"}, {"id", "copy"}, {"text", "Copy path"}, {"enabled", false}}}},
           {"at", {{"x", 10.5}, {"y", 20}}}});
  EXPECT_EQ((*chosen)["value"], "mark");
  auto popup = h.control->last_popup();
  ASSERT_EQ(popup.size(), 3u);
  ASSERT_TRUE(popup[0].icon);
  EXPECT_EQ(popup[0].icon->rgba.size(), 36u * 36 * 4);
  // A separator arrives as a predefined entry and not as an item with an empty text.
  EXPECT_EQ(popup[1].kind, MenuEntry::Kind::Predefined);
  EXPECT_FALSE(popup[2].enabled);
  h.control->answer_popup(std::nullopt);
  auto dismissed = h.control->invoke("main", "plugin:menu|popup",
                                     Json{{"items", {{{"id", "a"}, {"text", "A"}}}}});
  EXPECT_TRUE((*dismissed)["value"].is_null());
  // A kind that isn't a string doesn't fail the popup, unlike an icon of the wrong size.
  auto odd_kind = h.control->invoke("main", "plugin:menu|popup",
                                    Json{{"items", {{{"kind", 3}, {"id", "a"}, {"text", "A"}}}}});
  EXPECT_TRUE((*odd_kind)["ok"].get<bool>());
  auto bad_icon =
      h.control->invoke("main", "plugin:menu|popup",
                        Json{{"items",
                              {{{"id", "a"},
                                {"text", "A"},
                                {"icon", {{"width", 36}, {"height", 36}, {"rgba", {1, 2}}}}}}}});
  EXPECT_FALSE((*bad_icon)["ok"].get<bool>());
}

TEST(App, ServicesThatWereNotAddedAreNotFound) {
  HeadlessApp h([](Builder&) {});
  ASSERT_TRUE(h.control->wait_started());
  auto copied =
      h.control->invoke("main", "plugin:clipboard-manager|write_text", Json{{"text", "x"}});
  // The same command works where the service was added, so the page does have the grant. What is
  // lacking is the handler, hence "not found" and not "not allowed".
  EXPECT_EQ((*copied)["value"], "Command plugin:clipboard-manager|write_text not found");
  EXPECT_FALSE(h.app->notify("title", "body"));
}

TEST(App, NotificationsGoThroughTheBackend) {
  HeadlessApp h(default_services);
  ASSERT_TRUE(h.control->wait_started());
  ASSERT_TRUE(h.app->notify("Scan of Data finished", "1 GB in 2 s"));
  EXPECT_EQ(
      h.control->notifications(),
      (std::vector<std::pair<std::string, std::string>>{{"Scan of Data finished", "1 GB in 2 s"}}));
  // From here on the backend refuses, and its text must reach the caller of notify without
  // additions.
  h.control->fail_notifications("no notification server");
  auto failed = h.app->notify("t", "b");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "no notification server");
}

TEST(App, SetupRunsAfterTheConfiguredWindowsAndBeforeReady) {
  std::vector<std::string> order;
  std::mutex m;
  // Callbacks note their turn on the loop's thread while the list belongs to the test's thread,
  // hence the lock.
  auto note = [&](std::string s) {
    std::lock_guard l(m);
    order.push_back(std::move(s));
  };
  HeadlessApp h(
      [&](Builder& b) {
        b.plugin("updater", [&](App&) { note("plugin"); });
        b.setup([&](App& app) {
          note(app.window("main") ? "setup with main" : "setup without main");
          EXPECT_TRUE(app.manage(std::make_shared<int>(7)));
          // One value is kept per type: the second int is turned down and the first stays, which
          // is why Ready reads 7 and not 8.
          EXPECT_FALSE(app.manage(std::make_shared<int>(8)));
        });
      },
      [&](App& app, RunEvent& e) {
        if (e.kind == RunEvent::Kind::Ready) note("ready " + std::to_string(*app.state<int>()));
      });
  ASSERT_TRUE(h.control->wait_started());
  EXPECT_EQ(order, (std::vector<std::string>{"plugin", "setup with main", "ready 7"}));
  EXPECT_TRUE(h.app->has_plugin("updater"));
  EXPECT_FALSE(h.app->has_plugin("deep-link"));
  // Asking for a type that was never managed gives null and no error.
  EXPECT_EQ(h.app->state<double>(), nullptr);
}

TEST(App, ExitRequestsCanBeHeldBackAndTheFirstCodeWins) {
  // 0 means no exit request yet, 1 that the exit task has been spawned, and 2 that the task is
  // letting the exit through.
  std::atomic<int> stage{0};
  std::promise<void> release;
  std::vector<std::optional<int>> requests;
  HeadlessApp h(
      [](Builder& b) {
        b.on_window_event([](Window& w, WindowEvent& e) {
          if (e.kind != WindowEvent::Kind::CloseRequested) return;
          if (w.label() == "settings") {
            // Without this the click would destroy the window; with it the window is only hidden
            // and can be shown again.
            e.prevent_close();
            (void)w.hide();
          }
        });
        b.setup([](App& app) {
          WindowConfig settings;
          settings.label = "settings";
          ASSERT_TRUE(app.create_window(settings));
        });
      },
      [&](App& app, RunEvent& e) {
        if (e.kind != RunEvent::Kind::ExitRequested) return;
        requests.push_back(e.code);
        // Lets through only the task's own request. For exit(5) then exit(9): 5 moves the stage
        // from 0 to 1 and spawns the task, 9 is held back, and after the release the task sets 2
        // and asks for 5 again, which passes here.
        if (stage.load() == 2 && e.code == 5) return;
        e.prevent_exit();
        int expected = 0;
        // The exchange succeeds for the first request alone, so one task is spawned. A second one
        // would also call get_future on the same promise, which throws.
        if (!stage.compare_exchange_strong(expected, 1)) return;
        const int code = e.code.value_or(0);
        app.runtime()->spawn([app, code, &stage, &release] {
          // Waits on a runtime thread, so the main loop stays free to see the second request in
          // the meantime.
          release.get_future().wait();
          stage.store(2);
          app.exit(code);
        });
      });
  ASSERT_TRUE(h.control->wait_started());
  // Closing settings only hides it.
  h.control->click_close("settings");
  h.control->invoke("main", "plugin:app|version");
  ASSERT_TRUE(h.control->window("settings"));
  EXPECT_FALSE(h.control->window("settings")->visible);
  // Two requests: the first one's code wins, the exit task runs once.
  h.app->exit(5);
  h.app->exit(9);
  h.control->invoke("main", "plugin:app|version");  // both requests were seen
  release.set_value();
  EXPECT_EQ(h.wait_code(), 5);
  // requests is a plain vector filled on the loop's thread; it is read only after wait_code, when
  // the loop has ended.
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.front(), 5);
  EXPECT_TRUE(h.control->window_labels().empty());
}

TEST(App, LastWindowClosedRequestsAnExitWithoutCode) {
  std::vector<std::optional<int>> requests;
  std::vector<std::string> events;
  HeadlessApp h(
      [&](Builder& b) {
        b.on_window_event([&](Window& w, WindowEvent& e) {
          if (e.kind == WindowEvent::Kind::Destroyed) events.push_back("destroyed " + w.label());
        });
      },
      [&](App&, RunEvent& e) {
        if (e.kind == RunEvent::Kind::ExitRequested) requests.push_back(e.code);
        if (e.kind == RunEvent::Kind::Exit) events.push_back("exit");
      });
  ASSERT_TRUE(h.control->wait_started());
  h.control->click_close("main");
  EXPECT_EQ(h.wait_code(), 0);
  ASSERT_EQ(requests.size(), 1u);
  // An empty code tells this request from exit(0), though the loop ends with 0 in both cases.
  EXPECT_EQ(requests[0], std::nullopt);
  EXPECT_EQ(events, (std::vector<std::string>{"destroyed main", "exit"}));
}

// Work a runtime task asks of the main thread once the loop has ended (a
// window looked up as the program ends) fails at once: it used to wait for
// ever, and the runtime's end, which joins its threads, with it.
TEST(App, MainThreadWorkAskedAfterTheLoopEndedFailsInsteadOfWaiting) {
  std::optional<std::future_status> asked;
  std::optional<bool> found;
  HeadlessApp h([](Builder&) {}, [&](App& app, RunEvent& e) {
    if (e.kind != RunEvent::Kind::Exit) return;
    // Shared with the task, which may still be running when the wait below gives up and this
    // callback returns.
    auto lookup = std::make_shared<std::promise<bool>>();
    auto answer = lookup->get_future();
    app.runtime()->spawn([app, lookup] { lookup->set_value(app.window("main").has_value()); });
    // This callback holds the main thread while the task asks for something from it, so a lookup
    // that waited for the main thread would not return. The time limit turns that into a failed
    // check and not a hanging test.
    asked = answer.wait_for(std::chrono::seconds(10));
    if (asked == std::future_status::ready) found = answer.get();
  });
  ASSERT_TRUE(h.control->wait_started());
  h.app->exit(0);
  EXPECT_EQ(h.wait_code(), 0);
  EXPECT_EQ(asked, std::future_status::ready);
  // The window is simply reported as absent, as the main thread no longer takes the question.
  EXPECT_EQ(found, false);
}

TEST(App, RestartFlagIsStickyAndSeparateFromTheCode) {
  bool held = false;
  HeadlessApp h([](Builder&) {},
                [&](App&, RunEvent& e) {
                  // Holds back only the first request, the one from restart, so the application
                  // lives on and the later exit(4) goes through.
                  if (e.kind == RunEvent::Kind::ExitRequested && !held) {
                    held = true;
                    e.prevent_exit();
                  }
                });
  ASSERT_TRUE(h.control->wait_started());
  h.app->restart();
  h.control->invoke("main", "plugin:app|version");
  EXPECT_TRUE(h.app->restart_requested());
  h.app->exit(4);
  EXPECT_EQ(h.wait_code(), 4);
  // exit(4) sets the code but doesn't take the wish to restart back.
  EXPECT_TRUE(h.app->restart_requested());
  EXPECT_TRUE(h.control->restarted());
}

TEST(App, SecondInstanceHandsOverAndReturnsZero) {
  std::promise<std::vector<std::string>> handed;
  HeadlessApp first([&](Builder& b) {
    b.single_instance([&](App& app, std::vector<std::string> args, std::string cwd) {
      EXPECT_FALSE(cwd.empty());
      if (auto main = app.window("main")) {
        (void)main->unminimize();
        (void)main->set_focus();
      }
      // Set after the window calls, so the test goes on only when they have been made.
      handed.set_value(args);
    });
  });
  ASSERT_TRUE(first.control->wait_started());
  first.control->invoke("main", "plugin:app|version");
  (void)first.app->window("main")->minimize();

  // Built by hand and not with HeadlessApp: run() is expected to return at once, so it can be
  // called on the test's own thread.
  auto backend = std::make_unique<HeadlessBackend>();
  auto second_control = backend->control();
  Builder builder(std::move(backend), {"tessarine", "--flag"});
  builder.single_instance([](App&, std::vector<std::string>, std::string) {});
  bool setup_ran = false;
  builder.setup([&](App&) { setup_ran = true; });
  auto second = builder.build(build_app_context(embedded_assets()));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->run(), 0);
  // Setup and windows belong to the instance that stays, so the second one must leave before
  // either.
  EXPECT_FALSE(setup_ran);
  EXPECT_TRUE(second_control->window_labels().empty());
  // The first instance gets the whole argument list, program name included.
  EXPECT_EQ(handed.get_future().get(), (std::vector<std::string>{"tessarine", "--flag"}));
  first.control->invoke("main", "plugin:app|version");
  EXPECT_FALSE(first.control->window("main")->minimized);
  EXPECT_TRUE(first.control->window("main")->focused);
}

TEST(App, WindowsByLabel) {
  HeadlessApp h([](Builder&) {});
  ASSERT_TRUE(h.control->wait_started());
  WindowConfig settings;
  settings.label = "settings";
  settings.url = "index.html?settings";
  settings.title = "Settings";
  settings.width = 490;
  settings.height = 760;
  settings.min_width = 360;
  settings.min_height = 610;
  auto created = h.app->create_window(settings);
  ASSERT_TRUE(created);
  // Labels are unique while the window lives; the second request fails and leaves the first window
  // as it is.
  auto again = h.app->create_window(settings);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "a window with the label `settings` already exists");
  ASSERT_TRUE(created->set_title("Einstellungen"));
  EXPECT_EQ(h.control->window("settings")->title, "Einstellungen");
  ASSERT_TRUE(created->hide());
  EXPECT_EQ(created->is_visible(), false);
  ASSERT_TRUE(created->show());
  EXPECT_EQ(created->is_visible(), true);
  EXPECT_EQ(h.app->window_labels(), (std::vector<std::string>{"main", "settings"}));
  EXPECT_FALSE(h.app->window("nope"));
  // A Window is a handle that can outlast what it names. After the close its calls must fail with
  // the label in the message.
  Window gone = *created;
  h.control->click_close("settings");
  h.control->invoke("main", "plugin:app|version");
  auto failed = gone.show();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "window not found: settings");
}

TEST(App, MenuBuilderAndMenuEvents) {
  std::promise<std::string> chosen;
  // Kept outside the builder callback, so the entry's text can be changed once the application
  // runs.
  std::optional<MenuItem> settings_item;
  HeadlessApp h([&](Builder& b) {
    b.menu([&](App&) -> Result<Menu> {
      Menu menu = Menu::default_menu();
      auto edit = menu.find_submenu("Edit");
      if (!edit) return fail("no Edit");
      settings_item = menu.item("settings", "Settings…", true, "CmdOrCtrl+Comma");
      edit->append(PredefinedItem::Separator);
      edit->append(*settings_item);
      return menu;
    });
    b.on_menu_event([&](App&, const MenuEvent& e) { chosen.set_value(e.id); });
  });
  ASSERT_TRUE(h.control->wait_started());
  auto menu = h.control->app_menu();
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].text, "Edit");
  EXPECT_EQ(menu[1].text, "Help");
  // The separator and the settings entry added above come after the seven entries of the default
  // Edit menu.
  ASSERT_EQ(menu[0].children.size(), 9u);
  EXPECT_EQ(menu[0].children.back().id, "settings");
  // Called from the test's thread. The menu is read again only after the fence below, when the
  // change has reached the backend.
  settings_item->set_text("Einstellungen…");
  h.control->invoke("main", "plugin:app|version");
  EXPECT_EQ(h.control->app_menu()[0].children.back().text, "Einstellungen…");
  h.control->choose_menu_item("settings");
  EXPECT_EQ(chosen.get_future().get(), "settings");
}

// A change of language renames many entries at once: the menu bars are
// built again once for the lot, with every new text.
TEST(App, RenamesInOneBurstSetTheMenuOnce) {
  std::optional<Menu> built;
  HeadlessApp h([&](Builder& b) {
    b.menu([&](App&) -> Result<Menu> {
      // The returned copy and built stand for the same menu: renames made through built later show
      // up in the application's menu bar.
      built = Menu::default_menu();
      return *built;
    });
  });
  ASSERT_TRUE(h.control->wait_started());
  // Lets menu work left over from the start finish, so it is in the count taken next and not
  // mistaken for the renames.
  h.control->invoke("main", "plugin:app|version");
  const std::size_t before = h.control->menu_updates();
  std::promise<void> renamed;
  // Posted as one task, so the four renames happen in one turn of the main loop, with no update
  // able to come between them.
  ASSERT_TRUE(h.app->post([&] {
    // Submenus are found by their present text: after this burst the second one answers to "Hilfe"
    // and no longer to "Help".
    built->find_submenu("Edit")->set_text("Bearbeiten");
    built->find_submenu("Help")->set_text("Hilfe");
    // A predefined entry is named by its kind, since it has no id or handle to rename it by here.
    built->set_predefined_text(PredefinedItem::Undo, "Rückgängig");
    built->set_predefined_text(PredefinedItem::Copy, "Kopieren");
    renamed.set_value();
  }));
  renamed.get_future().get();
  h.control->invoke("main", "plugin:app|version");
  EXPECT_EQ(h.control->menu_updates(), before + 1);
  const auto menu = h.control->app_menu();
  EXPECT_EQ(menu[0].text, "Bearbeiten");
  EXPECT_EQ(menu[1].text, "Hilfe");
  EXPECT_EQ(menu[0].children[0].text, "Rückgängig");

  // A later change sets it again.
  built->find_submenu("Hilfe")->set_text("Aide");
  h.control->invoke("main", "plugin:app|version");
  EXPECT_EQ(h.control->menu_updates(), before + 2);
  EXPECT_EQ(h.control->app_menu()[1].text, "Aide");
}

TEST(App, FailingMenuBuilderFailsTheBuild) {
  // HeadlessApp can't be used, as its constructor expects the build to succeed.
  Builder builder(std::make_unique<HeadlessBackend>(), {"tessarine"});
  builder.menu([](App&) -> Result<Menu> { return fail("no menu today"); });
  auto built = builder.build(build_app_context(embedded_assets()));
  ASSERT_FALSE(built);
  // chain() puts the framework's context in front of the builder's own error, so the cause isn't
  // lost.
  EXPECT_EQ(built.error().chain(), "couldn't build the application menu: no menu today");
}

TEST(App, ThemeAndDataFolders) {
  HeadlessApp h([](Builder&) {});
  ASSERT_TRUE(h.control->wait_started());
  h.app->set_theme(Theme::Dark);
  h.control->invoke("main", "plugin:app|version");
  EXPECT_EQ(h.control->theme(), std::optional<Theme>(Theme::Dark));
  h.app->set_theme(std::nullopt);
  h.control->invoke("main", "plugin:app|version");
  // Two optionals, one in the other: the outer one says that a theme was set at all, the inner one
  // is empty because nullopt was what was set.
  ASSERT_TRUE(h.control->theme().has_value());
  EXPECT_EQ(*h.control->theme(), std::nullopt);

  const char* old_data = std::getenv("XDG_DATA_HOME");
  // Copied because the pointer from getenv may go stale when the variable is changed.
  const std::string saved = old_data ? old_data : "";
  setenv("XDG_DATA_HOME", "/tmp/data-home", 1);
  EXPECT_EQ(h.app->local_data_dir().value(), "/tmp/data-home/com.tessarine");
  setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
  auto home = std::string(std::getenv("HOME"));
  EXPECT_EQ(h.app->local_data_dir().value(), home + "/.local/share/com.tessarine");
  // Puts the variable back as it was found; an unset one is removed again, as an empty value is
  // not the same as none.
  if (old_data) {
    setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    unsetenv("XDG_DATA_HOME");
  }
}

// The framework's folders are the ones the Trash protects
// (tessarine::program_folders, which the Platform hands on): one lookup,
// the home folder found as everywhere else (HOME, else USERPROFILE).
TEST(App, DataFoldersAreTheOnesTheTrashProtects) {
  using tessarine::testing::ScopedEnv;
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv profile("USERPROFILE", "/tmp/profile");
  ScopedEnv config("XDG_CONFIG_HOME", "/tmp/config-home");
  ScopedEnv data("XDG_DATA_HOME", std::nullopt);
  // Each folder takes another way: the config variable is absolute and used as it is, the data
  // variable is unset, and this relative one is ignored. The last two fall back to the home
  // folder, which comes from USERPROFILE because HOME is unset.
  ScopedEnv cache("XDG_CACHE_HOME", "relative");
  const std::vector<std::string> protected_folders = tessarine::program_folders();
  // The order, roaming, local and cache, has to be that of program_folders, since the lists are
  // compared element by element.
  const std::vector<std::string> framework_folders = {
      roaming_data_dir(kProgramIdentifier).value().string(),
      local_data_dir(kProgramIdentifier).value().string(),
      cache_dir(kProgramIdentifier).value().string()};
  EXPECT_EQ(framework_folders, protected_folders);
  EXPECT_EQ(framework_folders,
            (std::vector<std::string>{"/tmp/config-home/com.tessarine",
                                      "/tmp/profile/.local/share/com.tessarine",
                                      "/tmp/profile/.cache/com.tessarine"}));
  // Ties the built configuration to the constant, so the application's own folders carry the same
  // last name as those compared above.
  EXPECT_EQ(build_app_context(embedded_assets()).config.identifier, kProgramIdentifier);
}

}  // namespace
}  // namespace tessarine::framework
