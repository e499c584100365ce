#include "framework/texts.h"

namespace tessarine::framework::texts {

namespace {
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}
}  // namespace

std::string command_not_found(std::string_view command) {
  return cat({"Command ", command, " not found"});
}

std::string not_allowed_by_acl(std::string_view key) {
  return cat({"Command ", key, " not allowed by ACL"});
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return cat({"invalid args `", key, "` for command `", command, "`: ", reason});
}

std::string missing_required_key(std::string_view command, std::string_view key) {
  return cat({"command ", command, " missing required key ", key});
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return cat({"command ", command, " expected a value for key ", key,
              " but the IPC call used a bytes payload"});
}

std::string state_not_managed(std::string_view key, std::string_view command) {
  return cat({"state not managed for field `", key, "` on command `", command,
              "`. You must call `.manage()` before using this command"});
}

std::string asset_not_found(std::string_view path) { return cat({"asset not found: ", path}); }

std::string invalid_invoke(std::string_view reason) { return cat({"invalid invoke: ", reason}); }

std::string message_too_large(std::size_t limit) {
  return cat({"the message is larger than ", std::to_string(limit), " bytes"});
}

std::string unpaired_surrogate(std::size_t unit) {
  return cat({"the message holds an unpaired surrogate at UTF-16 unit ", std::to_string(unit)});
}

std::string message_cut_short() { return "the message could not be taken whole"; }

std::string command_dropped(std::string_view command) {
  return cat({"command ", command, " ended without an answer"});
}

std::string no_display(std::string_view product, const char* display, const char* wayland_display) {
  std::string set;
  const auto name = [&set](std::string_view variable, const char* value) {
    if (value == nullptr || *value == '\0') return;
    if (!set.empty()) set += ", ";
    set += cat({variable, "=", value});
  };
  name("DISPLAY", display);
  name("WAYLAND_DISPLAY", wayland_display);
  if (set.empty()) set = "neither DISPLAY nor WAYLAND_DISPLAY is set";
  return cat(
      {product, " cannot open a display (", set, "): start it in a graphical desktop session."});
}

std::string too_few_open_files(std::string_view product, std::uint64_t limit,
                               std::uint64_t needed) {
  return cat({product, " cannot open its window: it may have only ", std::to_string(limit),
              " files open at once (the hard limit of open files), and its window needs ",
              std::to_string(needed),
              "; raise that limit (ulimit -Hn, or LimitNOFILE= of a service) and start it again."});
}

}  // namespace tessarine::framework::texts
