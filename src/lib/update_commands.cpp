#include "lib/update_commands.h"

#include <string>

#include "framework/args.h"
#include "lib/command_body.h"
#include "lib/names.h"
#include "updates/updates.h"

namespace tessarine::lib {

namespace {

// Runs `work` on the blocking pool; without a runtime (the loop has ended)
// the dropped responder answers the invoke.
template <class Work>
void run_blocking(const framework::Invoke& invoke, Work work) {
  if (auto runtime = invoke.app().runtime()) runtime->spawn_blocking(std::move(work));
}

}  // namespace

void update_check(const framework::Invoke& invoke) {
  auto updates = managed_state<updates::Updates>(invoke, "updates");
  if (!bound(updates, invoke)) return;
  auto manual = framework::required_arg<bool>(invoke.args(), invoke.command(), "manual");
  if (!bound(manual, invoke)) return;
  if (sandboxed()) {
    invoke.responder().resolve(framework::Json{{"status", "disabled"}});
    return;
  }
  run_blocking(invoke, [invoke, state = *updates, manual = *manual] {
    auto status = updates::update_check(invoke.app(), *state, manual);
    if (status) {
      invoke.responder().resolve(std::move(*status));
    } else {
      invoke.responder().reject(status.error().message());
    }
  });
}

void update_dismiss(const framework::Invoke& invoke) {
  auto version = framework::required_arg<std::string>(invoke.args(), invoke.command(), "version");
  if (!bound(version, invoke)) return;
  updates::dismiss_update(invoke.app(), *version);
  invoke.responder().resolve(nullptr);
}

void update_download(const framework::Invoke& invoke) {
  auto updates = managed_state<updates::Updates>(invoke, "updates");
  if (!bound(updates, invoke)) return;
  auto channel = invoke.channel("onProgress");
  if (!bound(channel, invoke)) return;
  if (sandboxed()) {
    invoke.responder().reject(std::string(updates::kUpdateFailed));
    return;
  }
  run_blocking(invoke, [invoke, state = *updates, channel = *channel] {
    auto done = updates::update_download(invoke.app(), *state, [&](const framework::Json& progress) {
      (void)channel.send(progress);  // a page that dropped the channel does not stop the download
    });
    if (done) {
      invoke.responder().resolve(nullptr);
    } else {
      invoke.responder().reject(done.error().message());
    }
  });
}

void update_restart(const framework::Invoke& invoke) {
  auto updates = managed_state<updates::Updates>(invoke, "updates");
  if (!bound(updates, invoke)) return;
  auto install = [invoke, state = *updates] {
    auto done = updates::install_update_and_restart(invoke.app(), *state);
    if (!done) {
      invoke.responder().reject(done.error().message());
      return;
    }
    invoke.responder().resolve(nullptr);
    // Posted behind the answer's delivery, so the loop does not end before the
    // page has it.
    invoke.app().post([app = invoke.app(), exit = *done == updates::AfterInstall::Exit] {
      if (exit) {
        app.exit(0);
      } else {
        app.restart();
      }
    });
  };
  // Starting an installer takes a moment and runs inline; the package manager
  // waits for the user's password and its own work, on the blocking pool.
  if ((*updates)->form == updates::InstallForm::DebianPackage) {
    run_blocking(invoke, std::move(install));
  } else {
    install();
  }
}

}  // namespace tessarine::lib
