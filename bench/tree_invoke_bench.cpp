// Scans a folder tree through Api, then times `tree_get` as the page sees it:
// from the invoke the page sends to the answer parsed on the page's side,
// through the framework on the headless backend (main-thread dispatch, the
// command on the runtime, the answer posted back to the main thread and
// parsed there as the page's bridge parses it). Beside it, in the same run:
// the native reply alone (snapshot + JSON text, what tree_get_bench times)
// and the road answers took before they were handed over as text (the reply
// parsed into a JSON value and written out again).
//
// Prints one JSON line: {"nodes":…,"reply_bytes":…,"native_ms":…,
// "invoke_ms":…,"reparsed_invoke_ms":…}, each a median.
//
// usage: tree_invoke_bench PATH [--runs N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "api/api_json.h"
#include "api/tree_reply.h"
#include "framework/app.h"
#include "framework/headless/headless_backend.h"
#include "framework/runtime.h"
#include "lib/tree_commands.h"
#include "scanned_tree.h"

namespace {

using namespace tessarine;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  bench::TreeArgs args{.root = {}, .runs = 31};
  if (!bench::parse_tree_args(argc, argv, "tree_invoke_bench", args)) return 2;
  const int runs = args.runs;
  auto api = bench::scanned_api(args.root, "tree_invoke_bench");
  if (!api) return 1;
  // One query first: it fixes the scan's measurements, which later polls only copy.
  const std::size_t reply_bytes = api::tree_reply_json(api::get_tree(*api)).size();
  const std::size_t nodes = bench::count_nodes(*api->current_scan.load()->tree.load());

  std::vector<double> native;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const std::string text = api::tree_reply_json(api::get_tree(*api));
    native.push_back(ms_since(start));
  }

  auto backend = std::make_unique<framework::headless::HeadlessBackend>();
  auto control = backend->control();
  framework::Builder builder(std::move(backend), {"tessarine"});
  builder.runtime_threads(2, 2);
  builder.setup([api](framework::App& app) { app.manage(api); });
  builder.invoke_handler([](framework::Invoke invoke) {
    // As the dispatcher runs tree_get: a task on the runtime.
    if (invoke.command() == "tree_get") {
      invoke.app().runtime()->spawn([invoke] { lib::tree_get(invoke); });
      return true;
    }
    if (invoke.command() == "tree_get_reparsed") {
      invoke.app().runtime()->spawn([invoke] {
        auto api = invoke.app().state<api::Api>();
        invoke.responder().resolve(
            framework::Json::parse(api::tree_reply_json(api::get_tree(*api))));
      });
      return true;
    }
    return false;
  });
  auto built = builder.build(framework::build_app_context(framework::AssetTable{}));
  if (!built) {
    std::fprintf(stderr, "tree_invoke_bench: %s\n", built.error().message().c_str());
    return 1;
  }
  framework::App app = *built;
  std::promise<int> code;
  std::jthread loop([&] { code.set_value(app.run({})); });
  if (!control->wait_started()) {
    std::fprintf(stderr, "tree_invoke_bench: the loop did not start\n");
    return 1;
  }

  // Each query on a fresh page, so the wait sees only its own answer.
  auto timed = [&](const std::string& command) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      control->reload("main");
      const auto start = Clock::now();
      auto answer = control->invoke("main", command, framework::Json::object(),
                                    std::chrono::seconds(60));
      times.push_back(ms_since(start));
      if (!answer || !(*answer)["ok"].get<bool>()) {
        std::fprintf(stderr, "tree_invoke_bench: %s was not answered\n", command.c_str());
        std::exit(1);
      }
    }
    return median(std::move(times));
  };
  const double invoke_ms = timed("tree_get");
  const double reparsed_ms = timed("tree_get_reparsed");
  app.exit(0);
  loop.join();

  std::printf(
      "{\"nodes\":%zu,\"reply_bytes\":%zu,\"native_ms\":%.2f,\"invoke_ms\":%.2f,"
      "\"reparsed_invoke_ms\":%.2f}\n",
      nodes, reply_bytes, median(native), invoke_ms, reparsed_ms);
  return 0;
}
