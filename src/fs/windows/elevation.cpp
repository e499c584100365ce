/*
 * Starts this program elevated through the Windows shell, exchanges data with the elevated side
 * over a named pipe, and ends that side when the application's process goes away. The first half,
 * in `windows`, does the system work: command lines, folders with an access list of their own, and
 * files opened relative to a folder handle that was checked first. The second half implements the
 * interface shared with other platforms, mostly by forwarding to the first. ServedExchange is the
 * application's end of the pipe and ChildExchange the elevated side's; the pipe is served under a
 * random name before a client can open it.
 */
#include "fs/windows/elevation.h"

// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "base/log.h"
#include "fs/pkexec.h"
#include "fs/elevation.h"
#include "fs/path.h"
#include "fs/windows/exchange_pipe.h"
#include "fs/windows/handle.h"
#include "fs/windows/listing.h"
#include "fs/windows/program_check.h"
#include "fs/windows/shell.h"
#include "fs/windows/text.h"

namespace tessarine::fs::windows {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// NtCreateFile's answer for a name that is a folder where a file was asked
// for (FILE_NON_DIRECTORY_FILE); the system maps it to "access denied".
constexpr NTSTATUS kFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);

// A security identifier as text ("S-1-5-21-..."); empty when the system
// cannot write it.
std::wstring sid_text(const void* sid) {
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(const_cast<PSID>(sid), &text)) return {};
  std::wstring out(text);
  ::LocalFree(text);
  return out;
}

// The last component of `path` and the folder before it.
struct Split {
  std::string folder;
  std::string name;
};

// "C:\a\b.txt" gives "C:\a" and "b.txt", "C:\b.txt" gives "C:\" and "b.txt", and a bare "b.txt"
// gets ".", the current folder.
Split split(const std::string& path) {
  const std::size_t last = path.find_last_of("\\/");
  if (last == std::string::npos) return {".", path};
  std::string folder = path.substr(0, last);
  // The root of a drive keeps its separator: "C:" alone is the drive's
  // current folder, not its root.
  if (last == 0 || (last == 2 && path[1] == ':')) folder = path.substr(0, last + 1);
  return {std::move(folder), path.substr(last + 1)};
}

// Opens `name` relative to the folder handle `folder` with NtCreateFile:
// never a folder, and a reparse point as itself.
Result<Handle> open_in(HANDLE folder, const std::string& name, ACCESS_MASK access, ULONG share,
                       ULONG disposition) {
  const std::wstring wide_name = wide(name);
  // On NTFS "a.txt:s" would name a stream of a.txt, hence no colon. The native call keeps a name's
  // length in bytes in 16 bits: 32767 units of two bytes are 65534, the most that fits.
  if (!path::is_single_component(name) || name.find(':') != std::string::npos ||
      wide_name.size() > 32767) {
    return fail("not a file name: " + quoted(name), Errc::InvalidArgument);
  }
  Handle file(nullptr);
  const NTSTATUS status = open_relative(folder, wide_name, access, share, disposition,
                                        FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, file);
  if (status == kFileIsADirectory) {
    return fail(quoted(name) + " is not a plain file", Errc::AccessDenied);
  }
  if (!NT_SUCCESS(status)) return fail(nt_error(status));
  return file;
}

std::unexpected<Error> too_large(std::size_t max_bytes) {
  return fail("the file is larger than " + std::to_string(max_bytes) + " bytes",
              Errc::InvalidArgument);
}

}  // namespace

// Writes one argument so that the usual Windows splitting (CommandLineToArgvW, as in
// program_arguments) gives it back unchanged. Without white space or quotes it goes as it is,
// backslashes included, since these are special only before a quote. An empty argument becomes two
// quotes, or it would vanish from the line.
std::string quote_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  std::string out = "\"";
  // Backslashes seen but not yet written, since their number depends on what follows. In a\"b the
  // count is 1 at the quote, so three backslashes and the quote come out; in "a b\" it is 1 at the
  // end, so two come before the closing quote; in "a b\c" the one is written as it is.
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
    // Empty `out` means the first argument: quote_argument returns at least two quotes, so even an
    // empty argument leaves text behind it.
    if (!out.empty()) out += ' ';
    out += quote_argument(argument);
  }
  return out;
}

// Starts the program with the shell's "runas" verb, which asks for elevation, and blocks until it
// ends. `started` gets the process id before the wait, while the caller can still act on it. Any
// exit code, nonzero ones too, is a result; an error means that the program was not started or
// could not be waited for.
Result<std::uint32_t> run_elevated(const std::string& executable,
                                   std::span<const std::string> arguments,
                                   const std::function<void(std::uint32_t)>& started) {
  // The shell may hand the start to COM objects; it wants an apartment.
  (void)com_on_this_thread();
  const std::wstring file = wide(executable);
  const std::wstring parameters = wide(command_line(arguments));
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOCLOSEPROCESS makes the shell hand over the process handle, without which there is no id,
  // wait or exit code. NOASYNC keeps the call from returning while the start still depends on this
  // thread, which may run no message loop. NO_UI leaves error reports to the returned Result.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  // The structure holds only pointers, so `file` and `parameters` must be variables that outlive
  // the call, not temporaries.
  info.lpFile = file.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  if (!::ShellExecuteExW(&info)) {
    const DWORD error = ::GetLastError();
    // Declining the consent prompt arrives as this error; a code of its own lets callers tell a
    // refusal from a failed start.
    if (error == ERROR_CANCELLED) return fail("cancelled", Errc::Cancelled);
    return fail(win32_error(error));
  }
  // The shell can report success without handing over a process handle, so this is tested before
  // the handle is wrapped and waited on.
  if (info.hProcess == nullptr) return fail("the elevated program gave no process to wait for");
  Handle process(info.hProcess);
  if (started) started(::GetProcessId(process.get()));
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
    // A path that does not fit is cut and its length reported as the whole buffer size, so only a
    // smaller length proves it complete. Otherwise the buffer doubles: 260, 520, 1040 and so on.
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
  // On success the length leaves out the closing null. A length above MAX_PATH is the size the
  // call would need, not the length of text it wrote.
  if (length == 0 || length > MAX_PATH) return fail(last_error());
  return narrow(std::wstring_view(buffer, length));
}

std::wstring private_folder_sddl(std::wstring_view user_sid) {
  // O: the user owns it; P: inherit nothing from the parent; OICI: files and
  // folders inside get the same list; FA: full access.
  const std::wstring user(user_sid);
  // Three entries grant access: the user, the built-in administrators (BA) and the local system
  // (SY). As P shuts out inherited entries, nobody else is granted any. For user S-1-5-21-7 the
  // text begins "O:S-1-5-21-7D:P(A;OICI;FA;;;S-1-5-21-7)".
  return L"O:" + user + L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)";
}

// The access list is handed to CreateDirectoryW itself, so there is no moment at which the folder
// exists with the parent's wider rights. A folder that already exists under this name is an error
// and is not taken over.
Result<void> create_private_folder(const std::string& path) {
  auto user = process_user(0);
  if (!user) return fail(std::move(user.error()));
  const std::wstring sddl = private_folder_sddl(sid_text(user->data()));
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
    return fail(last_error());
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  const BOOL created = ::CreateDirectoryW(wide(path).c_str(), &attributes);
  // Read before LocalFree, which may change the thread's last error.
  const DWORD error = ::GetLastError();
  ::LocalFree(descriptor);
  if (!created) return fail(win32_error(error));
  return {};
}

Result<void> check_held_folder(const std::string& folder, std::uint32_t attributes) {
  // Tested before the folder attribute: a junction or a link to a folder carries both, and would
  // pass as a folder if only the second test were made.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fail(quoted(folder) + " is a link, not a folder", Errc::AccessDenied);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return fail(quoted(folder) + " is not a folder", Errc::InvalidArgument);
  }
  return {};
}

// The identifiers are compared by value, so `owner` and `user` may point to separate copies.
Result<void> check_folder_owner(const std::string& folder, const void* owner, const void* user) {
  if (::EqualSid(const_cast<PSID>(owner), const_cast<PSID>(user))) return {};
  return fail(quoted(folder) + " does not belong to user " + narrow(sid_text(user)),
              Errc::AccessDenied);
}

// Identifiers vary in length, and those the system returns lie inside a larger buffer that is soon
// freed (see process_user and owner_of). The copy owns its bytes. `sid` must be a valid
// identifier, as its length is read from it.
Sid copy_sid(const void* sid) {
  const DWORD length = ::GetLengthSid(const_cast<PSID>(sid));
  Sid out(length);
  ::CopySid(length, out.data(), const_cast<PSID>(sid));
  return out;
}

// The user whose token the process runs with; 0 stands for the calling process. That one is
// reached through its pseudo handle, which needs neither opening nor closing, so `process` stays
// empty then.
Result<Sid> process_user(std::uint32_t pid) {
  Handle process(pid == 0 ? nullptr : ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (pid != 0 && !process.valid()) return fail(last_error());
  HANDLE token_handle = nullptr;
  if (!::OpenProcessToken(pid == 0 ? ::GetCurrentProcess() : process.get(), TOKEN_QUERY,
                          &token_handle)) {
    return fail(last_error());
  }
  Handle token(token_handle);
  // The first call has no buffer and serves only to learn the size, which varies with the
  // identifier's length; the second fills the buffer.
  DWORD needed = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed);
  std::vector<std::byte> buffer(needed);
  if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), needed, &needed)) {
    return fail(last_error());
  }
  return copy_sid(reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid);
}

Result<Sid> owner_of(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = ::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                        nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return fail(win32_error(error));
  // `owner` points into `descriptor`, so it has to be copied before that is freed.
  Sid out = copy_sid(owner);
  ::LocalFree(descriptor);
  return out;
}

// Opens a folder so that files can then be opened relative to its handle. BACKUP_SEMANTICS is what
// lets CreateFileW open a folder at all, and OPEN_REPARSE_POINT opens a link as itself, so that
// check_held_folder can refuse it. The attributes are read from the handle, not by path, so the
// check concerns the very folder that later opens start from.
Result<Handle> open_held_folder(const std::string& folder) {
  Handle held(::CreateFileW(
      wide(folder).c_str(),
      FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL | SYNCHRONIZE,
      kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr));
  if (!held.valid()) return fail(last_error());
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!::GetFileInformationByHandleEx(held.get(), FileAttributeTagInfo, &info, sizeof info)) {
    return fail(last_error());
  }
  if (auto checked = check_held_folder(folder, info.FileAttributes); !checked) {
    return fail(std::move(checked.error()));
  }
  return held;
}

// Returns the whole file or an error, never a part. A file of exactly `max_bytes` bytes is
// accepted, one byte more is refused, and a size already too large is refused before anything is
// read.
Result<std::string> read_file_in(HANDLE folder, const std::string& name, std::size_t max_bytes) {
  auto in = open_in(folder, name, GENERIC_READ, FILE_SHARE_READ, FILE_OPEN);
  if (!in) return fail(std::move(in.error()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(in->get(), &info)) return fail(last_error());
  // open_in opens a link as itself, so a link shows its own attributes here and is refused instead
  // of being read as some other file.
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return fail(quoted(name) + " is not a plain file", Errc::AccessDenied);
  }
  // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301.
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) return too_large(max_bytes);
  std::string text;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in->get(), buffer, sizeof buffer, &got, nullptr)) return fail(last_error());
    // A successful read of no bytes marks the end of the file.
    if (got == 0) return text;
    // The file may grow after its size was read.
    if (text.size() + got > max_bytes) return too_large(max_bytes);
    text.append(buffer, got);
  }
}

// FILE_CREATE fails when the name is taken, even by a link, so nothing existing is overwritten.
// Share mode 0 keeps others from opening the file until the handle closes. Empty `bytes` skip the
// loop and leave an empty file.
Result<void> create_file_in(HANDLE folder, const std::string& name, std::string_view bytes) {
  auto out = open_in(folder, name, GENERIC_WRITE, 0, FILE_CREATE);
  if (!out) return fail(std::move(out.error()));
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit count, so the bytes go out in pieces of at most 1 MiB: 2.5 MiB
    // makes two full pieces and one of 524288 bytes. `done` advances by what was really written,
    // so a short write is continued.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
    DWORD written = 0;
    if (!::WriteFile(out->get(), bytes.data() + done, chunk, &written, nullptr)) {
      return fail(last_error());
    }
    done += written;
  }
  // Success is reported only after the data has been flushed, so a late write error still reaches
  // the caller.
  if (!::FlushFileBuffers(out->get())) return fail(last_error());
  return {};
}

// The folder is opened and checked once, and the file is then created through that handle. A path
// that comes to name another folder in between does not redirect the write. read_private_file
// reads by the same route.
Result<void> write_new_file(const std::string& path, std::string_view bytes) {
  const Split parts = split(path);
  auto folder = open_held_folder(parts.folder);
  if (!folder) return fail(std::move(folder.error()));
  return create_file_in(folder->get(), parts.name, bytes);
}

Result<std::string> read_private_file(const std::string& path, std::size_t max_bytes) {
  const Split parts = split(path);
  auto folder = open_held_folder(parts.folder);
  if (!folder) return fail(std::move(folder.error()));
  return read_file_in(folder->get(), parts.name, max_bytes);
}

// Does not return: both ways end the whole process with code 1, so it belongs on a thread of its
// own. _Exit runs no destructors or exit handlers, which other threads still at work could collide
// with.
void watch_parent_process(std::uint32_t pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, pid);
  // A process that cannot be opened counts as gone already.
  if (process == nullptr) std::_Exit(1);
  // Held open: the id cannot name another process while this handle lives.
  ::WaitForSingleObject(process, INFINITE);
  std::_Exit(1);
}

}  // namespace tessarine::fs::windows

// The platform's side of fs/elevation.h.
namespace tessarine::fs {
namespace {

constexpr std::string_view kLogTarget = "tessarine_lib::fs";

// 32 random hexadecimal digits.
std::string random_token() {
  std::random_device random;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  // Four 32-bit words give eight digits each, the lowest four bits first: 0x1A2B3C4D becomes
  // "d4c3b2a1".
  for (int i = 0; i < 4; ++i) {
    const unsigned int word = random();
    for (int j = 0; j < 8; ++j) token += kHex[(word >> (4 * j)) & 0xF];
  }
  return token;
}

}  // namespace

// Splits the wide command line again, because `argv` arrives in the process's code page, which may
// be unable to hold every file name. `argv` serves only when that splitting fails.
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

// Gives this program's own path for an elevated start only if check_program_unchangeable accepts
// it for the unelevated trustees; a program its user's processes could alter would carry the
// alteration into the elevated run. The detailed reason goes to the log, while the caller gets the
// fixed kNotInstalled text.
Result<std::string> elevated_program() {
  auto own = windows::own_executable();
  if (!own) return own;
  auto trustees = windows::unelevated_trustees();
  if (!trustees) return fail(std::move(trustees.error()));
  auto checked = windows::check_program_unchangeable(*own, *trustees);
  if (checked) return checked;
  log::warn(kLogTarget, "this program can be changed by a process of its user",
            {{"program", *own}, {"reason", checked.error().chain()}});
  return fail(std::string(pkexec::kNotInstalled), Errc::AccessDenied);
}

Result<std::string> path_for_elevated_side(const std::string& path) {
  return windows::canonicalize(path);
}

// Has to agree with run_elevated_program, which refuses a run that carries input.
bool elevation_takes_input() { return false; }

bool caller_may_look_at(const std::string&) { return true; }

// With no input to wait for, this only runs `started`, if there is one, and returns empty text. An
// error from `started` is passed on.
Result<std::string> start_elevated_side(std::size_t, const std::function<Result<void>()>& started) {
  if (started) {
    if (auto done = started(); !done) return fail(done.error());
  }
  return std::string();
}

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

// Failures are ignored. The files must go first, since RemoveDirectoryW removes only an empty
// folder: a file not listed in `names` keeps the folder in place.
void remove_exchange_folder(const std::string& folder, std::span<const std::string> names) {
  // DeleteFileW removes a link itself, never what it points to.
  for (const std::string& name : names) {
    ::DeleteFileW(windows::join_wide(windows::wide(folder), windows::wide(name)).c_str());
  }
  ::RemoveDirectoryW(windows::wide(folder).c_str());
}

// The elevated side takes no input here: the exchange goes through a
// ServedExchange, never a folder.
struct ExchangeFolder::Held {
  std::string path;
};

// The moves and the destructor are defaulted here, below Held, because unique_ptr needs the
// complete type to delete it. The same holds for ChildExchange and ServedExchange.
ExchangeFolder::ExchangeFolder(std::unique_ptr<Held> held) : held_(std::move(held)) {}
ExchangeFolder::ExchangeFolder(ExchangeFolder&&) noexcept = default;
ExchangeFolder& ExchangeFolder::operator=(ExchangeFolder&&) noexcept = default;
ExchangeFolder::~ExchangeFolder() = default;

Result<ExchangeFolder> ExchangeFolder::create(const std::string&, std::vector<std::string>,
                                              std::string_view,
                                              const std::function<bool(const std::string&)>&) {
  return fail("the elevated side is handed its paths through a pipe", Errc::InvalidArgument);
}

const std::string& ExchangeFolder::path() const { return held_->path; }

Result<std::string> ExchangeFolder::read(const std::string&, std::size_t) const {
  return fail("the elevated side is handed its paths through a pipe", Errc::InvalidArgument);
}

// The child's end of the application's pipe (windows/exchange_pipe.h):
// the one message the application sent, read once, and one answer.
struct ChildExchange::Held {
  windows::Handle pipe;
};

ChildExchange::ChildExchange(std::unique_ptr<Held> held) : held_(std::move(held)) {}
ChildExchange::ChildExchange(ChildExchange&&) noexcept = default;
ChildExchange& ChildExchange::operator=(ChildExchange&&) noexcept = default;
ChildExchange::~ChildExchange() = default;

// `folder` is handed on as the name of the pipe to open, so on this platform it carries a
// ServedExchange's name, not a folder's path.
Result<ChildExchange> ChildExchange::open(const std::string& folder, std::uint32_t app_pid) {
  auto pipe = windows::open_exchange_pipe(folder, app_pid);
  if (!pipe) return fail(std::move(pipe.error()));
  return ChildExchange(std::make_unique<Held>(Held{std::move(*pipe)}));
}

// `name` is checked but selects nothing: whichever valid name is asked for, the message comes from
// the one pipe.
Result<std::string> ChildExchange::read(const std::string& name, std::size_t max_bytes) const {
  if (!path::is_single_component(name)) {
    return fail("not a file name: " + quoted(name), Errc::InvalidArgument);
  }
  return windows::read_message(held_->pipe.get(), max_bytes);
}

// As in read, `name` is only checked; the bytes go out as a message and no file is made.
Result<void> ChildExchange::create(const std::string& name, std::string_view bytes) const {
  if (!path::is_single_component(name)) {
    return fail("not a file name: " + quoted(name), Errc::InvalidArgument);
  }
  return windows::write_message(held_->pipe.get(), bytes);
}

struct ServedExchange::Served {
  std::string name;
  std::unique_ptr<windows::ServedPipe> pipe;
};

ServedExchange::ServedExchange(std::unique_ptr<Served> served) : served_(std::move(served)) {}
ServedExchange::ServedExchange(ServedExchange&&) noexcept = default;
ServedExchange& ServedExchange::operator=(ServedExchange&&) noexcept = default;
ServedExchange::~ServedExchange() = default;

Result<ServedExchange> ServedExchange::start(std::string message, std::size_t max_answer) {
  // The random part keeps the pipes of exchanges that run at the same time apart.
  std::string name = "\\\\.\\pipe\\tessarine-admin-" + random_token();
  auto pipe = windows::ServedPipe::serve(name, std::move(message), max_answer);
  if (!pipe) return fail(std::move(pipe.error()));
  return ServedExchange(std::make_unique<Served>(Served{std::move(name), std::move(*pipe)}));
}

const std::string& ServedExchange::name() const { return served_->name; }

// A call of its own after start(), because run_elevated can report a process id only once the
// program runs, and by then the pipe is already being served.
void ServedExchange::expect_client(std::uint32_t pid) { served_->pipe->expect_client(pid); }

Result<std::string> ServedExchange::answer() { return served_->pipe->answer(); }

// Empty because no launcher goes before the command: the "runas" verb in run_elevated does the
// elevating.
std::vector<std::string> elevation_launcher() { return {}; }

// The first element of `command` is the program, the rest its arguments. Input is refused with an
// error so that it is not silently dropped, and the second member of ProgramExit stays empty.
Result<ProgramExit> run_elevated_program(std::span<const std::string> command, const ElevatedRun& run) {
  if (command.empty()) return fail("no program to run", Errc::InvalidArgument);
  if (!run.input.empty()) return fail("the shell hands an elevated program no input", Errc::InvalidArgument);
  auto code = windows::run_elevated(command.front(), command.subspan(1), run.on_started);
  if (!code) return fail(std::move(code.error()));
  return ProgramExit{*code, {}};
}

// The shell gives no access to an elevated program's output: nothing to tell.
void announce_elevated_side_running() {}

// Returns at once; the watching goes on in the background. The interval is unused, as the thread
// waits on a process handle and does not poll. Only process id 0 is reported as an error: any
// other id that cannot be opened ends this process from the thread.
Result<void> watch_parent_process(std::uint32_t pid, std::chrono::milliseconds) {
  if (pid == 0) {
    return fail(Error("process id 0 names no process", Errc::InvalidArgument).context("invalid app process id"));
  }
  // Detached: it ends the process itself.
  std::thread(windows::watch_parent_process, pid).detach();
  return {};
}

}  // namespace tessarine::fs
