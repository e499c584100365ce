// Raw page messages as a window's web view posts them, through the framework
// on the headless backend: size cap, strict reading, the invoke's envelope,
// argument binding and the answer written back to the page. Each input is
// followed by a probe invoke; its answer says that the input was handled.
// Promises checked: a message that begins as the bridge writes an invoke
// ({"kind":"invoke","id":N,) is answered, whatever follows; a message
// holding a NUL byte, or that is not UTF-8 (an unpaired surrogate's bytes
// after a whole invoke), runs no command.
#include <atomic>
#include <charconv>
#include <memory>
#include <optional>
#include <thread>

#include "base/utf8.h"
#include "framework/app.h"
#include "framework/args.h"
#include "framework/headless/headless_backend.h"
#include "fuzz_support.h"

namespace {

using namespace tessarine::framework;

constexpr std::uint64_t kProbeId = 0xF022;

class Program {
 public:
  Program() {
    auto backend = std::make_unique<headless::HeadlessBackend>();
    control_ = backend->control();
    Builder builder(std::move(backend), {"tessarine-fuzz"});
    builder.runtime_threads(1, 1);
    builder.invoke_handler([this](Invoke invoke) {
      if (invoke.command() != "probe") ran_.fetch_add(1, std::memory_order_relaxed);
      // Binds a path argument as a command would, and echoes the arguments, so
      // that whatever was read is also written back.
      auto path = optional_path_arg(invoke.args(), invoke.command(), "path");
      if (!path) {
        invoke.responder().reject(path.error().message());
      } else {
        invoke.responder().resolve(invoke.args());
      }
      return true;
    });
    static const AssetTable no_assets;
    auto built = builder.build(build_app_context(no_assets));
    tessarine::fuzz::require(built.has_value(), "the headless program builds");
    app_ = std::make_unique<App>(*built);
    loop_ = std::jthread([this] { app_->run(); });
    tessarine::fuzz::require(control_->wait_started(), "the headless program starts");
  }

  void handle(std::string_view text) {
    // A new document now and then drops the listeners inputs registered.
    if (++handled_ % 10'000 == 0) control_->reload("main");
    control_->clear_delivered("main");
    ran_.store(0, std::memory_order_relaxed);
    control_->send("main", std::string(text));
    control_->send("main", R"({"kind":"invoke","id":61474,"cmd":"probe","args":{}})");
    tessarine::fuzz::require(control_->wait_answer("main", kProbeId).has_value(),
                             "every message is handled before the next");
    if (text.find('\0') != std::string_view::npos) {
      tessarine::fuzz::require(ran_.load(std::memory_order_relaxed) == 0,
                               "a message holding a NUL byte runs no command");
    }
    if (tessarine::utf16_length(text) < 0) {
      // As a backend that took the page's string only up to an unpaired
      // surrogate would hand on (its bytes ED A0..BF ..): no UTF-8 text.
      tessarine::fuzz::require(ran_.load(std::memory_order_relaxed) == 0,
                               "a message that is not UTF-8 runs no command");
    }
    if (const std::optional<std::uint64_t> id = bridge_id(text); id && *id != kProbeId) {
      tessarine::fuzz::require(control_->wait_answer("main", *id).has_value(),
                               "an invoke the bridge began to write is answered");
    }
  }

 private:
  // The request id of a text that begins as the bridge writes an invoke:
  // {"kind":"invoke","id":N, or …,"id":N} with N a plain integer.
  static std::optional<std::uint64_t> bridge_id(std::string_view text) {
    constexpr std::string_view kLead = R"({"kind":"invoke","id":)";
    if (!text.starts_with(kLead)) return std::nullopt;
    text.remove_prefix(kLead.size());
    std::size_t digits = 0;
    while (digits < text.size() && digits < 16 && text[digits] >= '0' && text[digits] <= '9') {
      ++digits;
    }
    if (digits == 0 || digits >= 16 || digits == text.size() ||
        (text[digits] != ',' && text[digits] != '}') || (digits > 1 && text[0] == '0')) {
      return std::nullopt;
    }
    std::uint64_t id = 0;
    std::from_chars(text.data(), text.data() + digits, id);
    return id;
  }

  std::atomic<int> ran_{0};
  std::shared_ptr<headless::Control> control_;
  std::unique_ptr<App> app_;
  std::jthread loop_;
  std::uint64_t handled_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Lives for the whole run: libFuzzer ends the process without returning.
  static Program* program = new Program();
  program->handle(tessarine::fuzz::text_of(data, size));
  return 0;
}
