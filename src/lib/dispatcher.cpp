/*
 * Routes an invoke from its command name to the body that serves it, through one constant table.
 * invoke_handler looks the name up, then either calls the body on the spot or moves the invoke
 * into a runtime task. Its return value says only whether the name is known; the outcome of the
 * work reaches the caller through the invoke's responder.
 */
#include "lib/dispatcher.h"

#include <array>

#include "lib/access_commands.h"
#include "lib/ai_commands.h"
#include "lib/analytics_commands.h"
#include "lib/app_commands.h"
#include "lib/command_body.h"
#include "lib/insights_commands.h"
#include "lib/item_commands.h"
#include "lib/trash_commands.h"
#include "lib/tree_commands.h"
#include "lib/update_commands.h"
#include "lib/volume_commands.h"

namespace tessarine::lib {

namespace {

// A row's second field decides the thread its body runs on, so a body marked Inline holds up the
// caller until it returns. Two names, notification_permission and request_notification_permission,
// share one body and therefore give the same answer.
constexpr std::array kCommands = {
    Command{"tree_initialize", Runs::Task, tree_initialize},
    Command{"tree_get", Runs::Task, tree_get},
    Command{"scan_progress_bytes", Runs::Task, scan_progress_bytes},
    Command{"tree_rescan_subtree", Runs::Task, tree_rescan_subtree},
    Command{"tree_unreadable", Runs::Task, tree_unreadable},
    Command{"ai_insights", Runs::Task, ai_insights},
    Command{"ai_exclusions", Runs::Task, ai_exclusions},
    Command{"ai_set_excluded", Runs::Task, ai_set_excluded},
    Command{"ai_clear_cache", Runs::Task, ai_clear_cache},
    Command{"request_review", Runs::Task, request_review},
    Command{"style_delete_menu", Runs::Task, style_delete_menu},
    Command{"set_app_theme", Runs::Inline, set_app_theme},
    Command{"volumes_list", Runs::Task, volumes_list},
    Command{"saved_access_save", Runs::Task, saved_access_save},
    Command{"saved_access_restore", Runs::Task, saved_access_restore},
    Command{"request_full_disk_access", Runs::Task, request_full_disk_access},
    Command{"measure_admin_only", Runs::Task, measure_admin_only},
    Command{"admin_prompt_cancel", Runs::Task, admin_prompt_cancel},
    Command{"open_path", Runs::Task, open_path},
    Command{"item_actions", Runs::Task, item_actions},
    Command{"open_managed", Runs::Task, open_managed},
    Command{"open_remover", Runs::Task, open_remover},
    Command{"trash_summary", Runs::Task, trash_summary},
    Command{"time_machine_snapshots", Runs::Task, time_machine_snapshots},
    Command{"thin_time_machine_snapshots", Runs::Task, thin_time_machine_snapshots},
    Command{"storage_refresh", Runs::Task, storage_refresh},
    Command{"preview_path", Runs::Task, preview_path},
    Command{"trash_check", Runs::Task, trash_check},
    Command{"trash_items", Runs::Task, trash_items},
    Command{"open_settings", Runs::Task, open_settings},
    Command{"analytics_set_enabled", Runs::Task, analytics_set_enabled},
    Command{"analytics_status", Runs::Task, analytics_status},
    Command{"analytics_track", Runs::Task, analytics_track},
    Command{"send_scan_notification", Runs::Task, send_scan_notification},
    Command{"open_notification_settings", Runs::Task, open_notification_settings},
    Command{"notification_permission", Runs::Task, notification_permission},
    Command{"request_notification_permission", Runs::Task, notification_permission},
    Command{"is_sandboxed", Runs::Task, is_sandboxed},
    Command{"update_settings_menu", Runs::Task, update_settings_menu},
    Command{"update_check", Runs::Task, update_check},
    Command{"update_dismiss", Runs::Task, update_dismiss},
    Command{"update_download", Runs::Task, update_download},
    Command{"update_restart", Runs::Inline, update_restart},
};
// Adding or removing a row stops the build until this count is changed with it.
static_assert(kCommands.size() == 43);

// Scans the table from the top and compares whole names, case included: "tree_get" matches its
// row, "Tree_get" gives nullptr. The pointer leads into the constant table and stays valid for the
// whole run.
const Command* find_command(std::string_view name) {
  for (const Command& command : kCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

std::span<const Command> command_table() { return kCommands; }

bool invoke_handler(framework::Invoke invoke) {
  const Command* command = find_command(invoke.command());
  if (command == nullptr) return false;
  // An inline body borrows the local invoke and has finished with it before this function returns.
  if (command->runs == Runs::Inline) {
    command->body(invoke);
    return true;
  }
  // The runtime is fetched before the invoke is moved into the task, because a moved-from invoke
  // could no longer be asked for its app. The task owns the invoke and a copy of the body pointer,
  // so nothing in it refers to this call's stack.
  auto runtime = invoke.app().runtime();
  // No runtime: the loop has ended; the dropped responder answers the invoke.
  if (runtime) runtime->spawn([body = command->body, invoke = std::move(invoke)] { body(invoke); });
  // True even when no runtime took the task: the name was known, and false would make the
  // framework report the command as not found.
  return true;
}

}  // namespace tessarine::lib
