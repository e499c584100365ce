/*
 * Runs the PostHog client over real loopback connections and checks how the backend maps events to
 * the service's format. Captured events wait in a queue until a sender thread delivers them, in
 * batches of up to twenty. Tests steer the fake server's answers by setting a status or by holding
 * and releasing requests, and wait for requests or events before they judge what arrived. Sinks
 * and servers are declared before the client, so they outlive it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "analytics/analytics.h"
#include "analytics/posthog/backend.h"
#include "analytics/posthog/client.h"
#include "base/log.h"
#include "capture_server.h"
#include "support/temp_tree.h"

namespace tessarine::analytics {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
using posthog::Client;
using posthog::ClientOptions;
using fake::CaptureServer;

// Travels in the body of each batch, where a test compares it with what the server recorded.
constexpr std::string_view kKey = "phc_test_key_for_the_loopback_server";

// The program's options against the fake server. The interval timer is far
// away unless a test wants it: deliveries come from the threshold, a
// deliver-now or the shutdown.
ClientOptions loopback_options(const CaptureServer& server,
                               std::shared_ptr<std::atomic<bool>> enabled =
                                   std::make_shared<std::atomic<bool>>(true)) {
  // The flag is shared, so a test that passes its own can switch sending off while the client
  // runs. Plain HTTP has to be allowed explicitly, and the one-millisecond backoff keeps retries
  // from slowing the tests.
  auto options = client_options(std::string(kKey), server.origin(), std::move(enabled));
  options.allow_loopback_http = true;
  options.flush_interval = std::chrono::hours(1);
  options.retry_backoff = milliseconds(1);
  return options;
}

// The number shows later which events arrived and in which order.
posthog::Event numbered(int i) {
  auto event = posthog::make_event("n", "distinct");
  posthog::add_property(event, "i", i);
  return event;
}

// Expects events made by numbered(); one without that property couldn't be read.
std::vector<int> numbers(const std::vector<nlohmann::json>& events) {
  std::vector<int> out;
  for (const auto& e : events) out.push_back(e["properties"]["i"].get<int>());
  return out;
}

// Leaves out the upper end: range(0, 3) gives 0, 1 and 2.
std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int i = from; i < to; ++i) out.push_back(i);
  return out;
}

TEST(PostHogOptions, OnlyHttpsOriginsAndTheLoopbackSeamPass) {
  auto options = client_options("key", "https://eu.i.posthog.com", nullptr);
  EXPECT_TRUE(posthog::check_options(options));
  // A lone trailing slash and a port still name an origin.
  for (std::string_view host : {"https://eu.i.posthog.com/", "https://127.0.0.1:8443"}) {
    options.host = std::string(host);
    EXPECT_TRUE(posthog::check_options(options)) << host;
  }
  // Refused for plain HTTP, a path, user information, another scheme or a missing host. Loopback
  // addresses over HTTP are refused as well while the option is off.
  for (std::string_view host :
       {"http://eu.i.posthog.com", "https://eu.i.posthog.com/capture", "https://user@host",
        "ftp://host", "https://", "http://127.0.0.1:9", "http://localhost:9"}) {
    options.host = std::string(host);
    EXPECT_FALSE(posthog::check_options(options)) << host;
  }
  options.allow_loopback_http = true;
  options.host = "http://127.0.0.1:9";
  EXPECT_TRUE(posthog::check_options(options));
  // The option admits one literal address, not the name or its neighbours. The last host merely
  // begins with that address, so comparing a prefix wouldn't be enough.
  for (std::string_view host : {"http://localhost:9", "http://127.0.0.2:9", "http://127.0.0.1.evil"}) {
    options.host = std::string(host);
    EXPECT_FALSE(posthog::check_options(options)) << host;
  }
  // A valid host again, so the refusal below can only come from the empty key.
  options.host = "https://eu.i.posthog.com";
  options.api_key.clear();
  EXPECT_FALSE(posthog::check_options(options));
}

TEST(PostHogClient, FortyFiveEventsArriveAsTwentyTwentyAndFiveInOrder) {
  CaptureServer server;
  auto client = std::make_shared<Client>(loopback_options(server));
  for (int i = 0; i < 45; ++i) client->capture(numbered(i));
  // Two full batches leave by the threshold. The last five can't: they are too few, and the timer
  // is an hour away. Waiting for 40 first shows that the full batches didn't need the shutdown.
  ASSERT_TRUE(server.wait_events(40));
  client->shutdown();
  auto batches = server.batches();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0]["batch"].size(), 20u);
  EXPECT_EQ(batches[1]["batch"].size(), 20u);
  EXPECT_EQ(batches[2]["batch"].size(), 5u);
  EXPECT_EQ(numbers(server.events()), range(0, 45));
  EXPECT_EQ(batches[0]["api_key"], kKey);
  const auto& first = batches[0]["batch"][0];
  EXPECT_EQ(first["event"], "n");
  EXPECT_EQ(first["distinct_id"], "distinct");
  EXPECT_EQ(first["uuid"].get<std::string>().size(), 36u);
  EXPECT_TRUE(first.contains("timestamp"));
  // numbered() sets only "i" itself, so the other properties come from the client code.
  EXPECT_EQ(first["properties"]["$geoip_disable"], true);
  EXPECT_EQ(first["properties"]["$process_person_profile"], false);
  EXPECT_FALSE(first["properties"].contains("$is_server"));
  EXPECT_TRUE(first["properties"].contains("$os"));
}

TEST(PostHogClient, AWaitingBatchGoesOutAfterTheInterval) {
  CaptureServer server;
  auto options = loopback_options(server);
  // Three events stay below the threshold, so the timer alone can send them.
  options.flush_interval = milliseconds(20);
  auto client = std::make_shared<Client>(std::move(options));
  for (int i = 0; i < 3; ++i) client->capture(numbered(i));
  ASSERT_TRUE(server.wait_events(3));
  // Compares events and not batches, because the timer may fire between two captures and split
  // them.
  EXPECT_EQ(numbers(server.events()), range(0, 3));
}

TEST(PostHogClient, DeliverNowSendsThePartBatchAndKeepsTheClientOpen) {
  CaptureServer server;
  auto client = std::make_shared<Client>(loopback_options(server));
  for (int i = 0; i < 7; ++i) client->capture(numbered(i));
  // Returns after the delivery, so the server's record can be read at once without waiting.
  EXPECT_TRUE(client->deliver_now());
  EXPECT_EQ(numbers(server.events()), range(0, 7));
  // Another event through the same client shows that delivering now didn't close it.
  client->capture(numbered(7));
  EXPECT_TRUE(client->deliver_now());
  EXPECT_EQ(numbers(server.events()), range(0, 8));
}

// Waits up to `timeout` for `fd` to become readable; false on time-out.
bool readable(int fd, milliseconds timeout) {
  pollfd p{fd, POLLIN, 0};
  // A hang-up counts as readable too, which lets the caller find the end of the connection with
  // recv(). An error of poll() gives false, like a time-out.
  return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

TEST(PostHogClient, AnIdleSenderHoldsNoConnection) {
  // A capture endpoint that answers one request and keeps the connection
  // alive: only the client can end it.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Port 0 was bound, so the system picked a free one; this reads it back for the client's
  // address.
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // Listening starts before the client exists, so its connection can queue even if the thread
  // below hasn't reached accept4() yet.
  ASSERT_EQ(::listen(listener, 4), 0);
  // Whether the client closed the connection while still open itself.
  std::future<bool> closed = std::async(std::launch::async, [listener] {
    // Each wait is bounded, so a client that never connects or never closes fails the test instead
    // of hanging it.
    if (!readable(listener, milliseconds(20'000))) return false;
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return false;
    // The whole request: its headers, then as many bytes as they announce.
    std::string request;
    char buffer[4096];
    // True once the headers and the announced body are there. The blank line takes 4 bytes and
    // "content-length:" 15, so with headers of 200 bytes and a length of 50 the request is whole
    // at 254.
    const auto whole = [&request] {
      const std::size_t end = request.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      std::string head = request.substr(0, end);
      // Header names ignore case, so the search needs one spelling.
      for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::size_t field = head.find("content-length:");
      if (field == std::string::npos) return true;
      return request.size() - end - 4 >= std::stoul(head.substr(field + 15));
    };
    // The request may arrive in pieces. It is read to its end because a body byte left over would
    // later be taken for traffic after the reply.
    while (!whole()) {
      if (!readable(connection, milliseconds(20'000))) break;
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n"
        "Connection: keep-alive\r\n\r\n{\"status\": \"1\"}";
    // MSG_NOSIGNAL turns a connection that is already gone into a failed send; a SIGPIPE would end
    // the whole test program.
    bool ended = ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(reply.size());
    // Zero bytes mean that the peer closed its side in order. This end is still open and announced
    // keep-alive, so the close was the client's own decision.
    ended = ended && readable(connection, milliseconds(20'000)) &&
            ::recv(connection, buffer, sizeof buffer, 0) == 0;
    ::close(connection);
    return ended;
  });
  auto options = client_options(std::string(kKey),
                                "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
                                std::make_shared<std::atomic<bool>>(true));
  options.allow_loopback_http = true;
  // With the timer this far off, no later delivery disturbs the idle connection.
  options.flush_interval = std::chrono::hours(1);
  auto client = std::make_shared<Client>(std::move(options));
  client->capture(numbered(0));
  EXPECT_TRUE(client->deliver_now());
  // Waits for the thread's verdict while the client is still alive. Resetting the client first
  // would close the connection anyway and prove nothing.
  EXPECT_TRUE(closed.get());
  client.reset();
  ::close(listener);
}

TEST(PostHogClient, EachFailedDeliveryWarnsOnce) {
  log::CaptureSink logs;
  CaptureServer server;
  server.set_status(400);  // refused: not retried
  auto client = std::make_shared<Client>(loopback_options(server));
  // Twenty go by the threshold and five with the deliver-now: two refused batches, so two
  // warnings.
  for (int i = 0; i < 25; ++i) client->capture(numbered(i));
  client->deliver_now();
  auto warnings = logs.matching("PostHog delivery failed");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(warnings[0].target, "tessarine_lib::analytics::posthog");
  EXPECT_TRUE(warnings[0].fields.empty());

  // A server error is retried three times; the batch given up at last warns
  // once. The sender answers a deliver-now only between deliveries.
  server.set_status(503);
  client->capture(numbered(99));
  client->deliver_now();
  // Two refused requests from before, then the first attempt and its three retries.
  ASSERT_TRUE(server.wait_requests(2 + 4));
  // The sixth request can be seen before its failure is logged; this second call returns after the
  // sender is done with the batch, so both counts below are final.
  client->deliver_now();
  EXPECT_EQ(server.requests(), 2u + 4u);
  EXPECT_EQ(logs.matching("PostHog delivery failed").size(), 3u);
}

TEST(PostHogClient, TheQueueHoldsTwoHundredFiftySixWithOneWarning) {
  log::CaptureSink logs;
  CaptureServer server;
  server.hold();
  auto client = std::make_shared<Client>(loopback_options(server));
  // Nothing can leave while the server holds, so 0 to 255 are kept and the last 44 are dropped
  // under a single warning.
  for (int i = 0; i < 300; ++i) client->capture(numbered(i));
  auto full = logs.matching("PostHog queue is full");
  ASSERT_EQ(full.size(), 1u);
  ASSERT_FALSE(full[0].fields.empty());
  EXPECT_EQ(full[0].fields[0], (std::pair<std::string, std::string>{"capacity", "256"}));
  server.release();
  client->deliver_now();
  // Exactly 256 arrive, although a batch was already under way when the queue filled: events being
  // sent still count towards the capacity.
  EXPECT_EQ(numbers(server.events()), range(0, 256));

  // Empty again: the next overflow warns again.
  server.hold();
  for (int i = 0; i < 300; ++i) client->capture(numbered(i));
  // The log is cumulative: one warning from each overflow, not one for each dropped event.
  EXPECT_EQ(logs.matching("PostHog queue is full").size(), 2u);
  server.release();
}

TEST(PostHogClient, ShutdownDrainsForAboutASecondThenDropsWithAWarning) {
  log::CaptureSink logs;
  CaptureServer server;
  server.hold();
  auto client = std::make_shared<Client>(loopback_options(server));
  for (int i = 0; i < 30; ++i) client->capture(numbered(i));
  // Makes sure that a request is under way before the clock starts; it will get no answer during
  // the shutdown.
  ASSERT_TRUE(server.wait_requests(1));
  const auto start = Clock::now();
  client->shutdown();
  const auto took = Clock::now() - start;
  // The lower bound shows that the shutdown really waited for the held request and didn't give up
  // at once.
  EXPECT_GE(took, milliseconds(900));
  EXPECT_LT(took, milliseconds(1000) + std::chrono::seconds(2));  // a last guard only
  auto dropped = logs.matching("PostHog shutdown dropped undelivered events");
  ASSERT_EQ(dropped.size(), 1u);
  // Counts the batch whose answer never came as well as the events still in the queue, not just
  // the latter.
  EXPECT_EQ(dropped[0].fields.at(0).second, "30");
  // Closed for good: later events are dropped without a message, and no
  // request follows the one that was cut off (which the released server may
  // still record).
  server.release();
  client->capture(numbered(1));
  // True on a closed client as well: nothing is left to wait for.
  EXPECT_TRUE(client->deliver_now());
  client->shutdown();
  EXPECT_EQ(server.requests(), 1u);
  EXPECT_TRUE(logs.matching("PostHog queue").empty());
}

TEST(PostHogClient, ConcurrentShutdownsSendOneRequestAndBothWait) {
  CaptureServer server;
  auto client = std::make_shared<Client>(loopback_options(server));
  // Too few for the threshold, so the one request can only come from a shutdown.
  for (int i = 0; i < 3; ++i) client->capture(numbered(i));
  std::thread other([&] { client->shutdown(); });
  // Either thread may get there first. Both calls must return after the delivery, because the
  // record is read straight after them.
  client->shutdown();
  other.join();
  EXPECT_EQ(server.requests(), 1u);
  EXPECT_EQ(numbers(server.events()), range(0, 3));
}

TEST(PostHogClient, TheBeforeSendHookDropsWhatWaitsWhenTurnedOff) {
  CaptureServer server;
  auto enabled = std::make_shared<std::atomic<bool>>(true);
  auto client = std::make_shared<Client>(loopback_options(server, enabled));
  client->capture(numbered(1));
  enabled->store(false);
  // The first event was captured while the flag was on and this one while it was off; neither may
  // reach the server.
  client->capture(numbered(2));
  // Makes the sender work through the queue while the flag is off. Without this step the two
  // events could still be waiting when the flag is turned on again, and would go out with the
  // third.
  client->deliver_now();
  enabled->store(true);
  client->capture(numbered(3));
  client->shutdown();
  EXPECT_EQ(numbers(server.events()), std::vector<int>{3});
}

TEST(PostHogClient, DiscardingDropsTheQueueARetryAndTheBatchUnderWay) {
  CaptureServer server;
  auto options = loopback_options(server);
  options.retry_backoff = std::chrono::hours(1);  // retried on request only
  auto client = std::make_shared<Client>(std::move(options));

  // Refused for now: kept for another attempt; another event waits behind it.
  server.set_status(503);
  client->capture(numbered(0));
  // True although the server refused: the result tells that the attempt is over, not that the
  // events were accepted.
  ASSERT_TRUE(client->deliver_now());
  client->capture(numbered(1));
  // Drops both the batch kept for its retry and the event behind it.
  client->discard_pending();

  // A batch under way when discarding is not tried again either.
  server.hold();
  client->capture(numbered(2));
  // Needs a thread of its own, since the call blocks for as long as the server holds the answer.
  std::thread delivering([&] { client->deliver_now(); });
  // Discarding must meet a request that has already reached the server; an earlier call would only
  // empty the queue.
  ASSERT_TRUE(server.wait_requests(2));
  client->discard_pending();
  server.release();
  delivering.join();

  // The client stays open for what comes later.
  server.set_status(200);
  client->capture(numbered(3));
  client->shutdown();
  // One request each for events 0, 2 and 3. Event 1 was never sent, and a retry of 0 or 2 would
  // make a fourth.
  EXPECT_EQ(server.requests(), 3u);
  const auto last = server.batches().back()["batch"].get<std::vector<nlohmann::json>>();
  EXPECT_EQ(numbers(last), std::vector<int>{3});
}

TEST(PostHogClient, ASenderThreadThatCannotStartIsLogged) {
  log::CaptureSink logs;
  // Nothing needs to listen on this port, because without a sender no connection is made.
  auto options = client_options(std::string(kKey), "http://127.0.0.1:9",
                                std::make_shared<std::atomic<bool>>(true));
  options.allow_loopback_http = true;
  // Every thread started meanwhile asks for a stack no system can give; no
  // other thread of the test starts then.
  pthread_attr_t previous;
  ASSERT_EQ(pthread_getattr_default_np(&previous), 0);
  pthread_attr_t huge;
  ASSERT_EQ(pthread_attr_init(&huge), 0);
  // 2 to the power of 60 bytes. Setting the size succeeds; it is the start of a thread with it
  // that fails.
  ASSERT_EQ(pthread_attr_setstacksize(&huge, std::size_t{1} << 60), 0);
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  auto client = std::make_shared<Client>(std::move(options));
  // The default applies to the whole process, so it is put back right after the constructor and
  // before any check that could leave the test early.
  pthread_setattr_default_np(&previous);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&previous);

  EXPECT_FALSE(client->has_sender());
  const auto warnings = logs.matching("PostHog sender thread couldn't be started");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(warnings[0].target, "tessarine_lib::analytics::posthog");
  // It drops what it is given and ends at once.
  client->capture(numbered(0));
  EXPECT_TRUE(client->deliver_now());
  client->shutdown();
}

// --- the backend ---

EventContext context_of(Event event) {
  // The first id is the installation's and becomes the distinct id; the second becomes the session
  // id.
  return EventContext{std::move(event), *parse_uuid("11111111-2222-4333-8444-555555555555"),
                      *parse_uuid("0190a5b2-0000-7000-8000-000000000001"), "1.0.2", kPlatform,
                      "direct"};
}

TEST(PostHogBackend, MapsOrdinaryEventsWithTheCommonProperties) {
  auto plain = posthog::build_plain_event(context_of(Event{AppStarted{}}));
  EXPECT_EQ(plain.name, "app_started");
  EXPECT_EQ(plain.distinct_id, "11111111-2222-4333-8444-555555555555");
  // Compares the whole object, so a property too many fails as surely as a missing one. This event
  // has no fields of its own, which leaves the five common ones.
  EXPECT_EQ(plain.properties,
            (nlohmann::json{{"app_version", "1.0.2"},
                            {"platform", "linux"},
                            {"distribution", "direct"},
                            {"$session_id", "0190a5b2-0000-7000-8000-000000000001"},
                            {"$process_person_profile", false}}));

  auto screen = posthog::build_plain_event(context_of(Event{ScreenProperties{Screen::Settings}}));
  EXPECT_EQ(screen.properties["screen"], "settings");
  // The five common properties and the screen.
  EXPECT_EQ(screen.properties.size(), 6u);

  // A record field written as null is sent as null.
  auto finished = posthog::build_plain_event(context_of(Event{ScanFinishedProperties{}}));
  // Checked before the value is read: operator[] on a JSON object that isn't const inserts null
  // for a missing key, so the next line alone would pass without the field.
  ASSERT_TRUE(finished.properties.contains("scanned_bytes"));
  EXPECT_TRUE(finished.properties["scanned_bytes"].is_null());
}

TEST(PostHogBackend, MapsExceptionReportsOntoTheServicesFormat) {
  ExceptionProperties report;
  report.source = ExceptionSource::Webview;
  report.kind = "TypeError";
  report.message = "x is undefined";
  report.handled = true;
  report.frames = {{"a", "assets/index.js", 10}, {"b", "src/main.cpp", std::nullopt},
                   {"c", "lib/assets/x.js", 0}};
  auto event = posthog::build_exception_event(context_of(Event{report}), report);
  EXPECT_EQ(event.name, "$exception");
  EXPECT_EQ(event.distinct_id, "11111111-2222-4333-8444-555555555555");
  // The level follows from whether the report was handled: a warning here, an error for the
  // unhandled one below.
  EXPECT_EQ(event.properties["$exception_level"], "warning");
  EXPECT_EQ(event.properties["source"], "webview");
  EXPECT_EQ(event.properties["$process_person_profile"], false);
  const auto& list = event.properties["$exception_list"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].dump(),
            R"({"mechanism":{"handled":true,"synthetic":false,"type":"generic"},)"
            R"("stacktrace":{"frames":[)"
            R"({"filename":"lib/assets/x.js","function":"c","in_app":false,"lang":"javascript","lineno":0,"platform":"custom","resolved":true},)"
            R"({"filename":"src/main.cpp","function":"b","in_app":true,"lang":"javascript","lineno":null,"platform":"custom","resolved":true},)"
            R"({"filename":"assets/index.js","function":"a","in_app":true,"lang":"javascript","lineno":10,"platform":"custom","resolved":true}],)"
            R"("type":"raw"},"type":"TypeError","value":"x is undefined"})");

  report.source = ExceptionSource::Native;
  report.handled = false;
  report.frames.clear();
  // The reference to the list points into the old event, so it must not be used after this
  // assignment.
  event = posthog::build_exception_event(context_of(Event{report}), report);
  EXPECT_EQ(event.properties["$exception_level"], "error");
  EXPECT_EQ(event.properties["source"], "native");
  // Without frames the list is still an array, not null.
  EXPECT_EQ(event.properties["$exception_list"][0]["stacktrace"]["frames"], nlohmann::json::array());

  // A file counts as the program's own if it starts with "src/" or "assets/", slash and case
  // included. That is the form clean_frame_file() leaves when it finds such a folder.
  for (const auto& [file, in_app] : std::vector<std::pair<std::string, bool>>{
           {"src/a.cpp", true}, {"assets/i.js", true}, {"src", false}, {"srcx/a", false},
           {"assets", false}, {"./src/a", false}, {"Src/a", false}, {"", false}}) {
    auto frames = posthog::to_posthog_frames({{"f", file, 1}}, ExceptionSource::Native);
    EXPECT_EQ(frames[0]["in_app"], in_app) << file;
    EXPECT_EQ(frames[0]["lang"], "native");
  }
}

TEST(PostHogBackend, CrashFlushWaitsAtMostItsTimeOutAndAGrace) {
  CaptureServer server;
  auto client = std::make_shared<Client>(loopback_options(server));
  // The backend shares the client with the test, which can thus queue events directly.
  posthog::PostHogBackend backend(client);
  EXPECT_EQ(backend.name(), "posthog");

  // The server answers: the flush returns once the events are there.
  for (int i = 0; i < 3; ++i) client->capture(numbered(i));
  backend.crash_flush(std::chrono::seconds(2));
  EXPECT_EQ(numbers(server.events()), range(0, 3));

  // The server holds: the caller is let go at the time-out.
  server.hold();
  client->capture(numbered(3));
  const auto timeout = milliseconds(300);
  const auto start = Clock::now();
  backend.crash_flush(timeout);
  const auto took = Clock::now() - start;
  // Five milliseconds of slack allow for rounding between the two ways of measuring time.
  EXPECT_GE(took, timeout - milliseconds(5));
  EXPECT_LT(took, timeout + posthog::kCrashFlushGrace + std::chrono::seconds(1));  // last guard
  // Lets the held request finish, so that the exit flush below isn't kept waiting for it.
  server.release();

  // After the exit flush closed the client it returns at once.
  backend.flush();
  const auto closed_start = Clock::now();
  backend.crash_flush(std::chrono::seconds(2));
  // Well under the two seconds it was given, so it didn't sit out its time-out.
  EXPECT_LT(Clock::now() - closed_start, std::chrono::seconds(1));
}

}  // namespace
}  // namespace tessarine::analytics
