#include "fs/windows/elevation.h"

// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <sddl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fs/elevation.h"
#include "fs/path.h"
#include "fs/windows/handle.h"
#include "fs/windows/shell.h"
#include "fs/windows/text.h"

namespace tessarine::fs::windows {
namespace {

// The current user's security identifier as text ("S-1-5-21-...").
Result<std::wstring> user_sid() {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return fail(last_error());
  Handle token(raw);
  DWORD needed = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  std::vector<std::byte> buffer(needed);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), needed, &needed)) {
    return fail(last_error());
  }
  const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(user->User.Sid, &text)) return fail(last_error());
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

// The folder that holds `path`: the text before its last separator.
std::wstring parent_of(const std::wstring& path) {
  const std::size_t last = path.find_last_of(L"\\/");
  if (last == std::wstring::npos) return L".";
  if (last == 0 || (last == 2 && path[1] == L':')) return path.substr(0, last + 1);
  return path.substr(0, last);
}

// The attributes of the item itself (a link is not followed).
Result<BY_HANDLE_FILE_INFORMATION> own_information(const std::wstring& path) {
  Handle item(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!item.valid()) return fail(last_error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(item.get(), &info)) return fail(last_error());
  return info;
}

}  // namespace

std::string quote_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is written twice, then the quote escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote are doubled, so that it closes.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string command_line(std::span<const std::string> arguments) {
  std::string out;
  for (const std::string& argument : arguments) {
    if (!out.empty()) out += ' ';
    out += quote_argument(argument);
  }
  return out;
}

Result<std::uint32_t> run_elevated(const std::string& executable,
                                   std::span<const std::string> arguments) {
  // The shell may hand the start to COM objects; it wants an apartment.
  (void)com_on_this_thread();
  const std::wstring file = wide(executable);
  const std::wstring parameters = wide(command_line(arguments));
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  if (!::ShellExecuteExW(&info)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_CANCELLED) return fail("cancelled", Errc::Cancelled);
    return fail(win32_error(error));
  }
  if (info.hProcess == nullptr) return fail("the elevated program gave no process to wait for");
  Handle process(info.hProcess);
  if (::WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0) return fail(last_error());
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return fail(last_error());
  return static_cast<std::uint32_t>(code);
}

Result<std::string> own_executable() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return fail(last_error());
    if (length < path.size()) {
      path.resize(length);
      return narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

Result<std::string> temporary_folder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) return fail(last_error());
  return narrow(std::wstring_view(buffer, length));
}

std::wstring private_folder_sddl(std::wstring_view user_sid) {
  // P: inherit nothing from the parent; OICI: files and folders inside get
  // the same list; FA: full access.
  return L"D:P(A;OICI;FA;;;" + std::wstring(user_sid) + L")(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
}

Result<void> create_private_folder(const std::string& path) {
  auto sid = user_sid();
  if (!sid) return fail(std::move(sid.error()));
  const std::wstring sddl = private_folder_sddl(*sid);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return fail(last_error());
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  const BOOL created = ::CreateDirectoryW(wide(path).c_str(), &attributes);
  const DWORD error = ::GetLastError();
  ::LocalFree(descriptor);
  if (!created) return fail(win32_error(error));
  return {};
}

Result<void> write_new_file(const std::string& path, std::string_view bytes) {
  const std::wstring file = wide(path);
  auto folder = own_information(parent_of(file));
  if (!folder) return fail(std::move(folder.error()));
  if ((folder->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
      (folder->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return fail("the folder of " + quoted(path) + " is a link, not a folder", Errc::AccessDenied);
  }
  Handle out(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!out.valid()) return fail(last_error());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(out.get(), bytes.data() + done, chunk, &written, nullptr)) {
      return fail(last_error());
    }
    done += written;
  }
  if (!::FlushFileBuffers(out.get())) return fail(last_error());
  return {};
}

Result<std::string> read_private_file(const std::string& path, std::size_t max_bytes) {
  Handle in(::CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!in.valid()) return fail(last_error());
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(in.get(), &info)) return fail(last_error());
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return fail(quoted(path) + " is not a plain file", Errc::AccessDenied);
  }
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) {
    return fail("the file is larger than " + std::to_string(max_bytes) + " bytes",
                Errc::InvalidArgument);
  }
  std::string text;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in.get(), buffer, sizeof buffer, &got, nullptr)) return fail(last_error());
    if (got == 0) return text;
    if (text.size() + got > max_bytes) {
      return fail("the file is larger than " + std::to_string(max_bytes) + " bytes",
                  Errc::InvalidArgument);
    }
    text.append(buffer, got);
  }
}

void watch_parent_process(std::uint32_t pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) std::_Exit(1);
  // Held open: the id cannot name another process while this handle lives.
  ::WaitForSingleObject(process, INFINITE);
  std::_Exit(1);
}

}  // namespace tessarine::fs::windows

// The platform's side of fs/elevation.h.
namespace tessarine::fs {

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide_arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide_arguments == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(windows::narrow(wide_arguments[i]));
  ::LocalFree(wide_arguments);
  return out;
}

Result<std::string> own_executable() { return windows::own_executable(); }

Result<std::string> elevated_program() { return windows::own_executable(); }

Result<std::string> path_for_elevated_side(const std::string& path) { return path; }

bool elevation_takes_input() { return false; }

Result<std::string> start_elevated_side(std::size_t) { return std::string(); }

std::uint32_t own_process_id() { return ::GetCurrentProcessId(); }

Result<std::string> temporary_folder() { return windows::temporary_folder(); }

Result<void> create_private_folder(const std::string& path) {
  return windows::create_private_folder(path);
}

Result<void> write_new_file(const std::string& path, std::string_view bytes) {
  return windows::write_new_file(path, bytes);
}

Result<std::string> read_exchange_file(const std::string& path, std::size_t max_bytes) {
  return windows::read_private_file(path, max_bytes);
}

void remove_exchange_folder(const std::string& folder, std::span<const std::string> names) {
  // DeleteFileW removes a link itself, never what it points to.
  for (const std::string& name : names) {
    ::DeleteFileW(windows::join_wide(windows::wide(folder), windows::wide(name)).c_str());
  }
  ::RemoveDirectoryW(windows::wide(folder).c_str());
}

// The child runs as an administrator of the same machine; the folder's own
// access list (create_private_folder) is what keeps others out.
struct ChildExchange::Held {
  std::string folder;
};

ChildExchange::ChildExchange(std::unique_ptr<Held> held) : held_(std::move(held)) {}
ChildExchange::ChildExchange(ChildExchange&&) noexcept = default;
ChildExchange& ChildExchange::operator=(ChildExchange&&) noexcept = default;
ChildExchange::~ChildExchange() = default;

Result<ChildExchange> ChildExchange::open(const std::string& folder, std::uint32_t) {
  return ChildExchange(std::make_unique<Held>(Held{folder}));
}

Result<std::string> ChildExchange::read(const std::string& name, std::size_t max_bytes) const {
  return windows::read_private_file(path::join(held_->folder, name), max_bytes);
}

Result<void> ChildExchange::create(const std::string& name, std::string_view bytes) const {
  return windows::write_new_file(path::join(held_->folder, name), bytes);
}

std::vector<std::string> elevation_launcher() { return {}; }

Result<ProgramExit> run_elevated(std::span<const std::string> command, std::string_view input,
                                 std::stop_token) {
  if (command.empty()) return fail("no program to run", Errc::InvalidArgument);
  if (!input.empty()) return fail("the shell hands an elevated program no input", Errc::InvalidArgument);
  auto code = windows::run_elevated(command.front(), command.subspan(1));
  if (!code) return fail(std::move(code.error()));
  return ProgramExit{*code, {}};
}

void watch_parent_process(std::uint32_t pid, std::chrono::milliseconds) {
  windows::watch_parent_process(pid);
}

}  // namespace tessarine::fs
