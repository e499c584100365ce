#include "fs/elevation.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/log.h"
#include "fs/path.h"
#include "fs/pkexec.h"
#include "fs/posix/as_user.h"
#include "fs/posix/elevated.h"
#include "fs/posix/fd.h"
#include "fs/posix/owned.h"
#include "fs/posix/posix_platform.h"

namespace tessarine::fs {
namespace {

constexpr std::string_view kLogTarget = "tessarine_lib::fs";

// Ends the child at once: the walk may be anywhere, nothing is flushed.
// The application stopped waiting (or ended): the exit code says the
// request was called off, as if by SIGTERM (fs::run_elevated).
[[noreturn]] void end_child() { std::_Exit(128 + SIGTERM); }

using posix::Fd;

// The socket the application handed as standard input (posix::run_program
// holds its end open until the request ends or is called off), kept by
// start_elevated_side for the life of this process so that the watch sees it
// hang up; -1 when standard input was no socket. Set on the main thread
// before the watch's thread starts.
int request_line = -1;

// Whether standard output is a pipe: the application's, which it closes
// when it stops waiting.
bool output_is_pipe() {
  struct stat facts {};
  return ::fstat(STDOUT_FILENO, &facts) == 0 && S_ISFIFO(facts.st_mode);
}

// Takes the resource limits of process 1, the system's own; where they
// cannot be read, none on a file's size, the processor time and the memory.
// Raising a hard limit needs CAP_SYS_RESOURCE, which a sandbox may withhold
// even from root: what cannot be raised stays. Fails only when the limit on
// a file's size or on processor time stays below the system's, since either
// would end a copy or the package manager half-way with a signal.
Result<void> take_system_limits() {
  for (int resource = 0; resource < RLIMIT_NLIMITS; ++resource) {
    const auto which = static_cast<__rlimit_resource>(resource);
    const bool vital = resource == RLIMIT_FSIZE || resource == RLIMIT_CPU;
    rlimit system{};
    if (::prlimit(1, which, nullptr, &system) != 0) {
      if (!vital && resource != RLIMIT_DATA && resource != RLIMIT_AS) continue;
      system = {RLIM_INFINITY, RLIM_INFINITY};
    }
    ::setrlimit(which, &system);
    rlimit taken{};
    if (vital && (::getrlimit(which, &taken) != 0 || taken.rlim_cur < system.rlim_cur)) {
      return fail(std::string("couldn't lift the caller's limit on ") +
                      (resource == RLIMIT_FSIZE ? "a file's size" : "processor time"),
                  Errc::AccessDenied);
    }
  }
  return {};
}

// Whether this process leads a session that has no controlling terminal.
bool leads_a_session_without_terminal() {
  if (::getsid(0) != ::getpid()) return false;
  Fd terminal(::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  return !terminal.valid();
}

// Leaves the caller's session: at once where this process may start a
// session of its own, else (it leads a process group, as a command started
// from a shell does) in a child that can. This process then waits for the
// child, deaf to the keys of the terminal, and ends with its exit code.
Result<void> leave_session() {
  if (leads_a_session_without_terminal() || ::setsid() >= 0) return {};
  const pid_t child = ::fork();
  if (child < 0) return fail(errno_error(errno, "couldn't leave the caller's session"));
  if (child == 0) {
    if (::setsid() < 0) std::_Exit(1);
    return {};
  }
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_IGN);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) std::_Exit(1);
  }
  std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

// The real user of the process `pid`, as its status says; none when it
// cannot be read (no such process).
std::optional<uid_t> process_user(pid_t pid) {
  Fd status(::open(("/proc/" + std::to_string(pid) + "/status").c_str(), O_RDONLY | O_CLOEXEC));
  if (!status.valid()) return std::nullopt;
  auto text = posix::read_to_end(status.get(), 64 * 1024);
  if (!text) return std::nullopt;
  const std::size_t line = text->find("\nUid:");
  if (line == std::string::npos) return std::nullopt;
  std::size_t at = text->find_first_not_of(" \t", line + 5);
  if (at == std::string::npos || (*text)[at] < '0' || (*text)[at] > '9') return std::nullopt;
  std::uint64_t uid = 0;
  for (; at < text->size() && (*text)[at] >= '0' && (*text)[at] <= '9'; ++at) {
    uid = uid * 10 + static_cast<std::uint64_t>((*text)[at] - '0');
    if (uid > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uid_t>(uid);
}

// Whether the process that `process` (a process descriptor) names has ended.
bool has_ended(int process) {
  pollfd ended{process, POLLIN, 0};
  return ::poll(&ended, 1, 0) != 0;
}

// The watch itself, on its own thread: `process` is the process
// descriptor, or -1 where the system has none (then `id` is asked for every
// `interval`).
[[noreturn]] void watch(int process, pid_t id, std::chrono::milliseconds interval) {
  // The reading end of a pipe closing shows as an error on the writing end,
  // reported whatever events are asked for.
  // So does the application's end of the input socket closing: a hang-up,
  // which no other process can hold off, since none can open that end.
  std::vector<pollfd> lines;
  if (output_is_pipe()) lines.push_back({STDOUT_FILENO, 0, 0});
  if (request_line >= 0) lines.push_back({request_line, 0, 0});
  if (process >= 0) {
    // Readable the moment the process ends.
    lines.insert(lines.begin(), pollfd{process, POLLIN, 0});
    for (;;) {
      const int ready = ::poll(lines.data(), lines.size(), -1);
      if (ready < 0 && errno == EINTR) continue;
      end_child();  // ended, or it can no longer be watched
    }
  }
  const auto wait_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(interval.count(), INT_MAX));
  for (;;) {
    if (::kill(id, 0) != 0 && errno == ESRCH) end_child();
    if (::poll(lines.data(), lines.size(), wait_ms) > 0) end_child();
  }
}

}  // namespace

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

Result<std::string> own_executable() {
  std::error_code error;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) return fail(errno_error(error.value()));
  return path;
}

Result<std::string> elevated_program() {
  const std::string installed(posix::kInstalledProgram);
  struct stat running {};
  if (::stat("/proc/self/exe", &running) != 0) return fail(errno_error(errno));
  auto checked = posix::check_root_owned_program(installed);
  if (checked && checked->st_dev == running.st_dev && checked->st_ino == running.st_ino) {
    return installed;
  }
  if (!checked) {
    log::warn(kLogTarget, "the installed program is not one that only root can change",
              {{"program", installed}, {"reason", checked.error().chain()}});
  }
  // Replaced since this program started (an update), the running file is
  // still known by its old name, marked deleted.
  auto own = own_executable();
  const bool replaced = checked && own && (*own == installed || *own == installed + " (deleted)");
  return fail(std::string(replaced ? pkexec::kProgramChanged : pkexec::kNotInstalled), Errc::AccessDenied);
}

std::uint32_t own_process_id() { return static_cast<std::uint32_t>(::getpid()); }

Result<std::string> temporary_folder() {
  std::error_code error;
  std::string path = std::filesystem::temp_directory_path(error).string();
  if (error) return fail(errno_error(error.value()));
  return path;
}

Result<void> create_private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return fail(errno_error(errno));
  // In a set-group-ID folder the new one inherits that bit (and may get other
  // bits from default ACLs): its mode is set again on what was made.
  Fd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.valid()) return fail(errno_error(errno));
  if (::fchmod(folder.get(), 0700) != 0) return fail(errno_error(errno));
  return {};
}

namespace {

// The program's folder in the user's cache, made private where missing: the
// last place an exchange folder is made.
Result<std::string> cache_folder() {
  std::string cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
    cache = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    cache = path::join(home, ".cache");
  } else {
    return fail("no home folder", Errc::NotFound);
  }
  if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_error(errno));
  std::string own = path::join(cache, "com.tessarine");
  if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return fail(errno_error(errno));
  return own;
}

// Why no other user may be trusted to leave alone what this user makes in
// the folder `facts` describes (`shown` names it); none when no one else can
// rename or remove its entries: it is this user's or root's, and neither its
// group nor others may write in it, or it is sticky.
std::optional<std::string> shared_folder_fault(const struct stat& facts, uid_t user,
                                               const std::string& shown) {
  if (!S_ISDIR(facts.st_mode)) return shown + " is not a folder";
  if (facts.st_uid != user && facts.st_uid != 0) {
    return shown + " belongs to another user (" + std::to_string(facts.st_uid) + ")";
  }
  if ((facts.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (facts.st_mode & S_ISVTX) == 0) {
    return shown + " lets other users rename what it holds (not sticky)";
  }
  return std::nullopt;
}

// The folder `path` opened (O_PATH) through its path with every link
// resolved, each folder from "/" on opened relative to the one before
// without following a link and checked with shared_folder_fault; `resolved`
// receives that path.
Result<Fd> open_unshared_folder(const std::string& path, uid_t user, std::string& resolved) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return fail(errno_error(errno));
  resolved = real.get();
  if (resolved.empty() || resolved.front() != '/')
    return fail("not an absolute path", Errc::InvalidArgument);
  Fd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at.valid()) return fail(errno_error(errno));
  std::string walked = "/";
  std::size_t start = 1;
  for (;;) {
    struct stat facts {};
    if (::fstat(at.get(), &facts) != 0) return fail(errno_error(errno));
    if (auto fault = shared_folder_fault(facts, user, tessarine::quoted(walked))) {
      return fail(std::move(*fault), Errc::AccessDenied);
    }
    if (start >= resolved.size()) return at;
    std::size_t end = resolved.find('/', start);
    if (end == std::string::npos) end = resolved.size();
    const std::string name = resolved.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    Fd next(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return fail(errno_error(errno));
    at = std::move(next);
    walked = path::join(walked, name);
  }
}

// Removes from the folder `parent` (O_PATH) the exchange folders named
// `prefix`... that were left behind, as ExchangeFolder::create says.
void remove_leftovers(int parent, std::string_view prefix, const std::vector<std::string>& files,
                      uid_t user) {
  std::vector<std::string> names;
  {
    const int listing = ::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
      ::close(listing);
      return;
    }
    while (const dirent* entry = ::readdir(dir)) {
      if (std::string_view(entry->d_name).starts_with(prefix)) names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
  }
  for (const std::string& name : names) {
    // Whatever else stands at the name (a FIFO among them) is never waited for.
    Fd folder(::openat(parent, name.c_str(),
                       O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat facts {};
    if (!folder.valid() || ::fstat(folder.get(), &facts) != 0 || facts.st_uid != user ||
        (facts.st_mode & 07777) != 0700) {
      continue;
    }
    // Held by its window for as long as that lives.
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    for (const std::string& file : files) ::unlinkat(folder.get(), file.c_str(), 0);
    struct stat there {};
    if (::fstatat(parent, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(there.st_mode) && there.st_dev == facts.st_dev && there.st_ino == facts.st_ino) {
      ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
  }
}

// The file that shows that a place can take one (ExchangeFolder::create),
// counted among the exchange's files, so that a window killed while it
// stands leaves it to the next one's sweep.
constexpr char kRoomProbe[] = "room-probe";

// Whether the folder `folder` can take a file: one made there where nothing
// stands, a block written to it and flushed, then removed again. A folder
// costs some file systems nothing (tmpfs), so a full one takes the exchange
// folder, and then the results only fail once root has measured.
Result<void> takes_a_file(int folder) {
  Fd probe(
      ::openat(folder, kRoomProbe, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!probe.valid()) return fail(errno_error(errno));
  Result<void> taken = posix::write_all(probe.get(), std::string(4096, '\0'));
  if (taken && ::fsync(probe.get()) != 0) taken = fail(errno_error(errno));
  if (probe.close() != 0 && taken) taken = fail(errno_error(errno));
  ::unlinkat(folder, kRoomProbe, 0);
  return taken;
}

// Whether `why` a place was refused is that it has no room for a file:
// full, out of inodes or over a quota, or read-only.
bool for_want_of_room(const Error& why) {
  const FailureKind kind = why.failure_kind();
  return kind == FailureKind::NoSpace || kind == FailureKind::ReadOnly;
}

}  // namespace

struct ExchangeFolder::Held {
  Fd parent{-1};  // where the folder was made (O_PATH)
  Fd folder{-1};  // the folder made
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;
  std::string path;
  std::vector<std::string> files;

  ~Held() {
    if (!folder.valid()) return;
    for (const std::string& file : files) ::unlinkat(folder.get(), file.c_str(), 0);
    // Only the folder made, where it was made: whatever another process put
    // at its name stays. A folder not empty stays too.
    struct stat there {};
    if (::fstatat(parent.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(there.st_mode) && there.st_dev == device && there.st_ino == inode) {
      ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR);
    }
  }
};

ExchangeFolder::ExchangeFolder(std::unique_ptr<Held> held) : held_(std::move(held)) {}
ExchangeFolder::ExchangeFolder(ExchangeFolder&&) noexcept = default;
ExchangeFolder& ExchangeFolder::operator=(ExchangeFolder&&) noexcept = default;
ExchangeFolder::~ExchangeFolder() = default;

Result<ExchangeFolder> ExchangeFolder::create(const std::string& name,
                                              std::vector<std::string> files,
                                              std::string_view leftovers,
                                              const std::function<bool(const std::string&)>& fits) {
  if (!path::is_single_component(name)) {
    return fail("not a folder name: " + tessarine::quoted(name), Errc::InvalidArgument);
  }
  const uid_t user = ::geteuid();
  files.emplace_back(kRoomProbe);
  std::string refusals;
  bool no_room = false;
  auto refused = [&](const std::string& place, const Error& why) {
    if (!refusals.empty()) refusals += "; ";
    refusals += place + ": " + why.chain();
    no_room = no_room || for_want_of_room(why);
  };
  using Place = std::pair<std::string_view, Result<std::string> (*)()>;
  const Place places[] = {
      {"the temporary folder", [] { return temporary_folder(); }},
      {"the runtime folder",
       []() -> Result<std::string> {
         const char* runtime = std::getenv("XDG_RUNTIME_DIR");
         if (runtime == nullptr || runtime[0] != '/') return fail("not set", Errc::NotFound);
         return std::string(runtime);
       }},
      {"the cache folder", [] { return cache_folder(); }},
  };
  for (const auto& [place, locate] : places) {
    auto where = locate();
    if (!where) {
      refused(std::string(place), where.error());
      continue;
    }
    auto held = std::make_unique<Held>();
    std::string resolved;
    auto parent = open_unshared_folder(*where, user, resolved);
    if (!parent) {
      refused(std::string(place) + " " + tessarine::quoted(*where), parent.error());
      continue;
    }
    if (fits && !fits(path::join(resolved, name))) {
      refused(std::string(place) + " " + tessarine::quoted(*where),
              Error("its path is too long for the password prompt"));
      continue;
    }
    if (!leftovers.empty()) remove_leftovers(parent->get(), leftovers, files, user);
    if (::mkdirat(parent->get(), name.c_str(), 0700) != 0) {
      refused(std::string(place) + " " + tessarine::quoted(*where), errno_error(errno));
      continue;
    }
    held->parent = std::move(*parent);
    held->name = name;
    // The folder made, opened where it was made; from here on the end
    // removes it. Until its identity is known, a failure removes it here:
    // it is empty, and nothing else of this user's is named as it is.
    held->folder = Fd(::openat(held->parent.get(), name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat facts {};
    if (!held->folder.valid() || ::fstat(held->folder.get(), &facts) != 0) {
      Error opening = errno_error(errno, "error opening the exchange folder");
      ::unlinkat(held->parent.get(), name.c_str(), AT_REMOVEDIR);
      return fail(std::move(opening));
    }
    held->device = facts.st_dev;
    held->inode = facts.st_ino;
    if (facts.st_uid != user)
      return fail("the exchange folder is not this user's", Errc::AccessDenied);
    // In a set-group-ID folder the new one inherits that bit (and may get
    // other bits from default ACLs): its mode is set again on what was made.
    if (::fchmod(held->folder.get(), 0700) != 0) return fail(errno_error(errno));
    // Held for as long as this lives, so that another start takes it for no
    // leftover; one that took it between its making and now removed it.
    int locked = 0;
    while ((locked = ::flock(held->folder.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    struct stat there {};
    if (locked != 0 ||
        ::fstatat(held->parent.get(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        there.st_dev != facts.st_dev || there.st_ino != facts.st_ino) {
      return fail("the exchange folder was taken away as it was made", Errc::Io);
    }
    // Where it cannot, the folder goes with `held`, empty.
    if (auto room = takes_a_file(held->folder.get()); !room) {
      refused(std::string(place) + " " + tessarine::quoted(*where),
              room.error().context("it cannot take a file"));
      continue;
    }
    held->files = std::move(files);
    held->path = path::join(resolved, name);
    if (!refusals.empty()) {
      log::warn(kLogTarget, "the administrator scan's exchange folder was made elsewhere",
                {{"folder", held->path}, {"refused", refusals}});
    }
    return ExchangeFolder(std::move(held));
  }
  if (no_room) return fail(Error(refusals, Errc::Io).context(std::string(kNoRoomForExchange)));
  return fail("no folder only this user may change for the administrator scan: " + refusals,
              Errc::AccessDenied);
}

const std::string& ExchangeFolder::path() const { return held_->path; }

Result<std::string> ExchangeFolder::read(const std::string& name, std::size_t max_bytes) const {
  if (!path::is_single_component(name)) {
    return fail("not a file name: " + tessarine::quoted(name), Errc::InvalidArgument);
  }
  Fd fd(
      ::openat(held_->folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno_error(errno));
  struct stat facts {};
  if (::fstat(fd.get(), &facts) != 0) return fail(errno_error(errno));
  if (!S_ISREG(facts.st_mode))
    return fail(tessarine::quoted(name) + " is not a plain file", Errc::InvalidArgument);
  if (facts.st_uid != ::geteuid()) {
    return fail(tessarine::quoted(name) + " is not this user's", Errc::AccessDenied);
  }
  return posix::read_to_end(fd.get(), max_bytes);
}

struct ChildExchange::Held {
  posix::UserRights user;
  Fd folder{-1};
};

ChildExchange::ChildExchange(std::unique_ptr<Held> held) : held_(std::move(held)) {}
ChildExchange::ChildExchange(ChildExchange&&) noexcept = default;
ChildExchange& ChildExchange::operator=(ChildExchange&&) noexcept = default;
ChildExchange::~ChildExchange() = default;

Result<ChildExchange> ChildExchange::open(const std::string& folder, std::uint32_t) {
  auto held = std::make_unique<Held>();
  auto uid = posix::invoking_user();
  if (!uid) return fail(uid.error());
  auto user = posix::rights_of(*uid);
  if (!user) return fail(user.error());
  held->user = std::move(*user);
  auto opened = posix::open_private_folder_as(held->user, folder);
  if (!opened) return fail(opened.error());
  held->folder = std::move(*opened);
  return ChildExchange(std::move(held));
}

Result<std::string> ChildExchange::read(const std::string& name, std::size_t) const {
  // Root reads nothing of the user's by name: what it is asked comes on its
  // standard input (elevation_takes_input).
  return fail("not read from the exchange folder: " + tessarine::quoted(name), Errc::InvalidArgument);
}

Result<void> ChildExchange::create(const std::string& name, std::string_view bytes) const {
  if (!path::is_single_component(name)) {
    return fail("not a file name: " + tessarine::quoted(name), Errc::InvalidArgument);
  }
  // Created as the user: the file is the user's from the start, so that the
  // application can read it.
  auto fd = posix::open_at_as(held_->user, held_->folder.get(), name,
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!fd) return fail(fd.error());
  if (auto written = posix::write_all(fd->get(), bytes); !written) return written;
  if (::fsync(fd->get()) != 0) return fail(errno_error(errno));
  return {};
}

std::vector<std::string> elevation_launcher() { return {std::string(posix::kPkexecPath)}; }

Result<std::string> path_for_elevated_side(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return fail("file name contained an unexpected NUL byte", Errc::InvalidArgument);
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return fail(errno_error(errno));
  return std::string(resolved.get());
}

bool caller_may_look_at(const std::string& path) {
  if (path.find('\0') != std::string::npos) return false;
  auto uid = posix::invoking_user();
  if (!uid) return false;
  if (*uid == 0) return true;
  auto user = posix::rights_of(*uid);
  if (!user) return false;
  bool may_look = false;
  // The folders on the way, each opened in the one before as the user opens
  // it (no link followed): looking up a name needs the right to search the
  // folder that holds it, which the system judges with the user's identity.
  // Two descriptors at a time and the names read off the path as they come,
  // however deep it goes.
  auto judged = posix::run_as(*user, [&] {
    Fd folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return;
    std::size_t at = 0;
    for (;;) {
      while (at < path.size() && path[at] == '/') ++at;
      const std::size_t end = std::min(path.find('/', at), path.size());
      std::size_t after = end;
      while (after < path.size() && path[after] == '/') ++after;
      // The path's own last name: the folder that holds it is reached.
      if (after == path.size()) break;
      const std::string name = path.substr(at, end - at);
      Fd next(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.valid()) {
        // Something other than a folder, or nothing, where the user could
        // see it; a folder it may not search says nothing more.
        may_look = errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
        return;
      }
      folder = std::move(next);
      at = after;
    }
    may_look = Fd(::openat(folder.get(), ".", O_PATH | O_DIRECTORY | O_CLOEXEC)).valid();
  });
  return judged && may_look;
}

bool elevation_takes_input() { return true; }

Result<ProgramExit> run_elevated_program(std::span<const std::string> command, const ElevatedRun& run) {
  posix::RunOptions options;
  options.new_session = true;
  options.stop = run.stop;
  options.on_running = run.on_running;
  if (!run.input.empty()) options.input = run.input;
  return posix::run_program(std::vector<std::string>(command.begin(), command.end()), options);
}

void announce_elevated_side_running() {
  const std::string line = std::string(kRunningLine) + "\n";
  // No SIGPIPE where the application no longer reads: this side then ends as
  // watch_parent_process ends it. The watch's thread writes nothing, so the
  // disposition changes for no one else.
  ::signal(SIGPIPE, SIG_IGN);
  auto written = posix::write_all(STDOUT_FILENO, line);
  ::signal(SIGPIPE, SIG_DFL);
  if (!written && output_is_pipe()) end_child();
}
Result<std::string> start_elevated_side(std::size_t max_input,
                                        const std::function<Result<void>()>& started) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  }
  if (auto limits = take_system_limits(); !limits) return fail(limits.error());
  raise_open_file_limit();
  ::umask(022);
  if (::chdir("/") != 0) return fail(errno_error(errno));
  if (auto left = leave_session(); !left) return fail(left.error());
  // The application's input socket is kept past the read for the watch
  // (request_line); standard input itself reads /dev/null below.
  struct stat input_facts {};
  if (::fstat(STDIN_FILENO, &input_facts) == 0 && S_ISSOCK(input_facts.st_mode)) {
    request_line = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  }
  // Standard input is read only now, in the process that goes on (the
  // session's own) and after `started`: whoever else holds it open keeps
  // the read waiting, never the watch on the application.
  if (started) {
    if (auto done = started(); !done) return fail(done.error());
  }
  std::string input;
  if (max_input > 0) {
    auto read = posix::read_to_end(request_line >= 0 ? request_line : STDIN_FILENO, max_input);
    if (!read) return fail(read.error());
    input = std::move(*read);
  }
  Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null.valid() || ::dup2(null.get(), STDIN_FILENO) < 0) return fail(errno_error(errno));
  return input;
}

Result<void> watch_parent_process(std::uint32_t pid, std::chrono::milliseconds interval) {
  const std::string named = std::to_string(pid);
  auto refused = [](std::string why) {
    return fail(Error(std::move(why), Errc::InvalidArgument).context("invalid app process id"));
  };
  // Process id 0 and ids beyond pid_t would name process groups to kill().
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) {
    return refused("process id " + named + " names no process");
  }
  const auto id = static_cast<pid_t>(pid);
  auto user = posix::invoking_user();
  if (!user) return fail(user.error());
  // A process descriptor names this very process even if the id is reused.
  Fd process(static_cast<int>(::syscall(SYS_pidfd_open, id, 0)));
  if (!process.valid() && errno != ENOSYS) {
    if (errno == ESRCH) return refused("no process " + named + " is running");
    return fail(errno_error(errno, "couldn't watch process " + named));
  }
  // Read while the descriptor is held: when the process it names has not
  // ended after the read, what was read is that process's.
  const std::optional<uid_t> owner = process_user(id);
  const bool gone = process.valid() ? has_ended(process.get()) : ::kill(id, 0) != 0 && errno == ESRCH;
  if (gone || !owner) return refused("no process " + named + " is running");
  if (*owner != *user) {
    return refused("process " + named + " is not one of user " + std::to_string(*user));
  }
  // Detached: it ends the process itself; a thread that cannot start is a fault.
  std::thread(watch, process.release(), id, interval).detach();
  return {};
}

}  // namespace tessarine::fs
