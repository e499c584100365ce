#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// What the administrator measurement needs of the system, on either
// platform: this program's own executable, arguments and process id; a
// private exchange folder in a folder no other user can change, used by its
// descriptor alone;
// starting a program elevated and waiting for it; and the child's watch on
// the application's process. No command interpreter is involved anywhere.
// Every function may run on any thread.
namespace tessarine::fs {

// This program's arguments, its own path first, as UTF-8 (on Windows read
// from the wide command line, so any path survives; elsewhere argv as is).
[[nodiscard]] std::vector<std::string> program_arguments(int argc, char** argv);

// The path of this process's executable.
[[nodiscard]] Result<std::string> own_executable();

// The program to start elevated. Linux: the installed program
// (posix::kInstalledProgram), and only when it is this very program and
// only root can change it (posix::check_root_owned_program): a program run
// from anywhere else fails with pkexec::kNotInstalled, and one whose
// installed file was replaced since it started with pkexec::kProgramChanged
// (both Errc::AccessDenied). Windows: this executable, by its final path
// (no link on the way), and only when no process of this user may change it
// (windows::check_program_unchangeable: neither the file nor any folder on
// its way lets the user's unelevated token write, delete, rename, change the
// access list or take ownership, nor add a file beside the program); else
// pkexec::kNotInstalled (Errc::AccessDenied).
[[nodiscard]] Result<std::string> elevated_program();

// This process's id.
[[nodiscard]] std::uint32_t own_process_id();

// The user's temporary folder, as the system reports it (Linux: TMPDIR, else
// /tmp; Windows: TMP, TEMP, else the profile's, ending in '\').
[[nodiscard]] Result<std::string> temporary_folder();

// Creates the folder `path` (its parent must exist) so that only this user
// (and, on Windows, administrators and the system, since an elevated child
// may run as another administrator) may use it. Fails when anything already
// stands at `path`, a link included.
[[nodiscard]] Result<void> create_private_folder(const std::string& path);

// Windows (the Linux application uses an ExchangeFolder): writes `bytes` to a
// new file at `path`, created only when nothing stands there (so no link is
// followed), and flushed; the folder that holds it must not itself be a link
// or junction.
[[nodiscard]] Result<void> write_new_file(const std::string& path, std::string_view bytes);

// Windows: the whole file at `path` when it is a plain file (a final link is
// refused, not followed) of at most `max_bytes` bytes, in a folder that is
// not a link or junction.
[[nodiscard]] Result<std::string> read_exchange_file(const std::string& path,
                                                     std::size_t max_bytes);

// Windows: removes the files `names` of `folder`, then the folder itself,
// when it is then empty; never a recursive delete, never through a link.
// Failures are ignored: what cannot be removed stays.
void remove_exchange_folder(const std::string& folder, std::span<const std::string> names);

// ExchangeFolder::create's failure where no place would do and one of them
// was refused for want of room: making room there lets the exchange be made.
inline constexpr std::string_view kNoRoomForExchange =
    "no folder for the administrator scan has room for its files";

// The application's end of the exchange folder where the elevated side is
// handed its input (elevation_takes_input(): Linux; elsewhere create() fails
// with Errc::InvalidArgument). The folder is made in the first of these in
// which no other user can rename or remove what this user makes:
// the temporary folder (temporary_folder()), the user's runtime folder
// (XDG_RUNTIME_DIR) and the program's folder in the user's cache
// (XDG_CACHE_HOME, else ~/.cache, then "com.tessarine", made private where
// missing). A folder qualifies when it and every folder on the way to it from
// "/" (links resolved first) belongs to this user or root and none lets its
// group or others write unless it is sticky; the folder made there must
// then take a file: one made in it where nothing stands, a block written
// and flushed, then removed (a folder costs tmpfs nothing, so a full one
// takes the folder and refuses the file). The folder is created private
// (0700, where nothing stands at its name), opened without following a link
// and checked (a folder of this user's, the one just made), and from then on
// used only through that descriptor: read() opens its files relative to it,
// and the end unlinks the files it was told of relative to it, then removes
// the folder from the place it was made when the same folder, empty, still
// stands there; never a recursive delete, never a path looked up again. One
// thread at a time.
class ExchangeFolder {
 public:
  // Makes the folder `name` (one path component; unpredictable, so that no
  // one can make it first) whose files `files` are removed at the end. Fails
  // with the reason of each place refused, under kNoRoomForExchange where
  // one was refused for want of room (full, out of inodes or over a quota,
  // read-only), or with the folder's own failure.
  // With `leftovers`, first removes from the place chosen each exchange
  // folder whose name begins with it and whose end never came (its process
  // was killed): a folder of this user's, mode 0700, that no living
  // ExchangeFolder holds (each holds a lock on its folder for as long as it
  // lives), opened without following a link; its files `files` are unlinked
  // relative to it, then it is removed where it stands when it is the same
  // folder and empty. Anything else stays as it is. With `fits`, a place
  // where the folder's path (as path() would name it) fails `fits` is passed
  // over as too long, so that a long temporary folder's path gives way to
  // the runtime folder rather than make the request too long to show.
  [[nodiscard]] static Result<ExchangeFolder> create(
      const std::string& name, std::vector<std::string> files, std::string_view leftovers = {},
      const std::function<bool(const std::string&)>& fits = {});
  ExchangeFolder(ExchangeFolder&&) noexcept;
  ExchangeFolder& operator=(ExchangeFolder&&) noexcept;
  // Removes the files and the folder, as above; failures are ignored.
  ~ExchangeFolder();

  // The folder's path with no link on the way, for the elevated side: only
  // this user and root can change what it names.
  [[nodiscard]] const std::string& path() const;
  // The whole file `name` (one component) of the folder opened: a plain file
  // of this user of at most `max_bytes` bytes; a link is refused, not
  // followed, another kind fails with "<name> is not a plain file", and a
  // FIFO does not block.
  [[nodiscard]] Result<std::string> read(const std::string& name, std::size_t max_bytes) const;

 private:
  struct Held;
  explicit ExchangeFolder(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// The elevated child's side of the exchange folder: the folder is opened once
// and each of its files is used relative to what was opened, never by a path
// looked up again. Linux: the folder is opened with the rights of the user
// the child acts for (pkexec's PKEXEC_UID, else the real user; links that
// user could follow on the way are followed, the folder itself must not be
// one) and must belong to that user, closed to everyone else; a file read must be a
// plain file of that user (a FIFO does not block the read); a file written
// is created as that user, where nothing stands and never through a link.
// Windows: `folder` is the name of the application's ServedExchange, a
// pipe (\\.\pipe\<name>), never a folder: it is opened once, and only when
// its server is the process `app_pid` (the application that started the
// child; there must be one) while that process still runs; read() takes the
// message the application sent and create() sends the answer back, whatever
// their names, so nothing of either ever lies in a file.
// Names are single components. One thread at a time.
class ChildExchange {
 public:
  [[nodiscard]] static Result<ChildExchange> open(const std::string& folder,
                                                  std::uint32_t app_pid = 0);
  ChildExchange(ChildExchange&&) noexcept;
  ChildExchange& operator=(ChildExchange&&) noexcept;
  ~ChildExchange();

  // The whole file `name`, at most `max_bytes` bytes (Windows, whose elevated
  // side is handed no input; on Linux root reads nothing of the user's by
  // name, and this fails).
  [[nodiscard]] Result<std::string> read(const std::string& name, std::size_t max_bytes) const;
  // A new file `name` holding `bytes`, flushed.
  [[nodiscard]] Result<void> create(const std::string& name, std::string_view bytes) const;

 private:
  struct Held;
  explicit ChildExchange(std::unique_ptr<Held> held);
  std::unique_ptr<Held> held_;
};

// The application's end of the exchange where the elevated side is handed no
// input (Windows, !elevation_takes_input()): a pipe with an unpredictable
// name, created only where no pipe of that name stands, which only the
// Administrators group and the system may open (not this user's processes,
// whose tokens hold that group for denying only, nor its owner as such), and
// served on a thread of its own: the side that opens it
// (ChildExchange::open(name())) is served only when it is the process named
// by expect_client; it is sent `message`, and what it sends back, at most
// `max_answer` bytes, is kept for answer(). Linux: fails with Errc::InvalidArgument (the elevated
// side takes its input on standard input). Any thread; one at a time.
class ServedExchange {
 public:
  [[nodiscard]] static Result<ServedExchange> start(std::string message, std::size_t max_answer);
  ServedExchange(ServedExchange&&) noexcept;
  ServedExchange& operator=(ServedExchange&&) noexcept;
  // Stops serving; the pipe goes.
  ~ServedExchange();

  // What ChildExchange::open is handed.
  [[nodiscard]] const std::string& name() const;
  // The process id of the elevated side once it has started
  // (ElevatedRun::on_started): only that process is served; until it is
  // named, none is. Windows; nothing on Linux.
  void expect_client(std::uint32_t pid);
  // Once the elevated side has ended: its answer. Fails when nothing opened
  // the pipe ("the elevated side never opened the exchange"), when the side
  // that did closed it before answering whole, or answered more than
  // `max_answer` bytes.
  [[nodiscard]] Result<std::string> answer();

 private:
  struct Served;
  explicit ServedExchange(std::unique_ptr<Served> served);
  std::unique_ptr<Served> served_;
};

// The program that starts another one elevated, with its first arguments,
// put before the elevated program's own command: {"/usr/bin/pkexec"} on
// Linux, by its absolute path (polkit asks the user, with the program's own
// actions, com.tessarine.policy); none on Windows, where the shell starts
// the program with the verb "runas" (the system's consent prompt).
[[nodiscard]] std::vector<std::string> elevation_launcher();

// How an elevated program ended: its exit code, and what it wrote to its
// standard error (at most 64 KiB; always empty on Windows, where the shell
// gives no access to an elevated program's output); `stopped` when a stop
// was asked for before it ended; `running` when it said that it runs with
// administrator rights (kRunningLine).
struct ProgramExit {
  std::uint32_t code = 0;
  std::string error_output;
  bool stopped = false;
  bool running = false;
};

// The form of `path` to hand the elevated side, which follows no link on the
// way to it. Linux: every link resolved as this process resolves it, now,
// before the user is asked for the password (so that a home reached through
// a link is measured, and a link put in its way while the password is asked
// for is refused rather than followed). Windows: likewise, every link and
// junction on the way resolved now (windows::canonicalize), since the
// elevated side opens the folder as it is and refuses a reparse point
// there; the identity the scan recorded decides whether it is the folder
// scanned.
[[nodiscard]] Result<std::string> path_for_elevated_side(const std::string& path);

// On the elevated side: whether the user it acts for (Linux: pkexec's
// PKEXEC_UID, else the real user) could look at what stands at the absolute
// `path` itself, that is, may search every folder on the way to it. The
// folders are opened from the root down, each in the descriptor of the one
// before and never through a link, as far as folders stand there, with the
// user's own file-system identity: the system judges the user's right to
// search each (groups and access lists included). Something other than a
// folder on the way, or nothing, the user could see: true. False when the
// user or its rights cannot be told. Costs one thread and two descriptors
// at a time, whatever the path's depth. So what the
// elevated side says of a path tells that user no more than it could learn
// alone. Windows: true (the elevated child acts for the user who started
// it, whose unelevated rights it does not hold).
[[nodiscard]] bool caller_may_look_at(const std::string& path);

// Whether run_elevated can hand the elevated program an input on its
// standard input: on Linux (through pkexec), not on Windows (the shell's
// "runas" passes none).
[[nodiscard]] bool elevation_takes_input();

// The line an elevated program writes to its standard output once it runs
// with administrator rights (announce_elevated_side_running): until then
// the user is still being asked, after it the rights were had.
inline constexpr std::string_view kRunningLine = "tessarine-elevated-side-running";

// A program to run with administrator rights, and how.
struct ElevatedRun {
  // The program that elevates, with its first arguments
  // (elevation_launcher(); tests put a stand-in here); none on Windows.
  std::vector<std::string> launcher = elevation_launcher();
  // The elevated program's path, then its arguments.
  std::vector<std::string> program;
  // Handed to the program on its standard input (only where
  // elevation_takes_input(); elsewhere it must be empty).
  std::string input;
  // What the program does, for its failure without words of its own:
  // "<what> failed with exit code N".
  std::string what;
  // Calls the request off: while the user is asked, pkexec ends; once the
  // program runs, it ends where it watches its output (watch_parent_process),
  // else it runs to its end. Not watched on Windows.
  std::stop_token stop;
  // Called once, on the calling thread, as soon as the program says that it
  // runs with administrator rights (kRunningLine); never on Windows, where
  // its output cannot be read.
  std::function<void()> on_running;
  // Called once, on the calling thread, with the elevated program's process
  // id as soon as it has been started (Windows, where the shell hands the
  // process over once the user consented); never on Linux.
  std::function<void(std::uint32_t)> on_started;
};

// The platform's part of run_elevated: starts `command` (the launcher, then
// the program) and waits for it to end, not for its streams: once it has
// ended, what its pipes already hold is taken and nothing more is waited for,
// whoever else holds them open. Linux: the program by its path as written,
// never looked up on PATH, in a session of its own without a controlling
// terminal; a stop sends SIGTERM to that session's process group (pkexec
// while it asks) and closes the program's standard output. Windows: the
// shell starts the program elevated and hidden; a declined consent prompt
// fails with "cancelled" (Errc::Cancelled). A program that cannot be started
// fails with the system's error (a missing one with Errc::NotFound). Blocks
// for as long as the user and the program take.
[[nodiscard]] Result<ProgramExit> run_elevated_program(std::span<const std::string> command,
                                                       const ElevatedRun& run);

// Runs `run.program` with administrator rights and waits for it: the one
// way every flow does it, so that the page sees the same failures whatever
// ran. Success when the program exited with 0 (even when a stop came too
// late for it). Failures:
// - the launcher cannot be found: pkexec::kMissing (Errc::NotFound); it, or
//   without a launcher the program, cannot start for another reason: "error
//   running <it>" over the system's error;
// - called off through `run.stop` before the program said it runs (pkexec
//   then ends by SIGTERM; a prompt declined on Windows too), or ended by
//   SIGTERM after it: pkexec::kCancelled (Errc::Cancelled);
// - before the program said it runs, the launcher's own answers as
//   pkexec::refusal maps them (exit codes 126 and 127);
// - any other exit is the program's own failure (Errc::Io): its error
//   output (valid UTF-8, trimmed), or "<what> failed with exit code N" when
//   it wrote none.
// Blocks for as long as the user and the program take; any thread.
[[nodiscard]] Result<void> run_elevated(const ElevatedRun& run);

// Tells the application that this elevated side runs now with administrator
// rights: kRunningLine on standard output, at once (Linux; nothing on
// Windows). Where standard output is a pipe that no one reads any more, the
// application stopped waiting: the process ends as watch_parent_process
// ends it. Call it once, right after start_elevated_side succeeded, before
// any other thread starts.
void announce_elevated_side_running();

// The elevated side's first step, before it does anything else. Linux,
// running as root through pkexec: whatever the caller set is dropped. The
// resource limits become the system's own (those of process 1), so that no
// limit the caller chose cuts a copy or the package manager short; the side
// leaves the caller's session and terminal (in a child of its own when it
// leads a process group, the caller then waits for it and ends with its exit
// code), so that no key pressed there interrupts it; its umask becomes 022,
// its working folder "/", every signal's disposition the default and its
// signal mask empty. Then `started` runs, when given (it may start threads:
// the watch on the application, so that it is watched while the input is
// read), and its failure is returned as it is. With `max_input` above 0
// standard input is then read to its end (more than `max_input` bytes fail
// with Errc::InvalidArgument) and answered; standard input then reads
// /dev/null (a socket it was stays open, for watch_parent_process). Windows: nothing to drop,
// `started` runs; the input is empty. Main thread, before any other thread starts.
[[nodiscard]] Result<std::string> start_elevated_side(
    std::size_t max_input = 0, const std::function<Result<void>()>& started = {});

// Starts watching the process `pid`, the application that started this
// one, on a detached thread that ends this process as soon as that process
// has ended (Linux: with exit code 128 + SIGTERM, a request called off). The
// process is held open (Windows) or by a process descriptor (Linux) while it
// is watched, so a reused id is never mistaken for it; where Linux has no process descriptors it is
// asked for every `interval`. On Linux this process also ends when its standard output is a pipe
// whose reading end closes, or when the socket its standard input was (start_elevated_side keeps
// it) hangs up: the application stopped waiting for it. Only the application holds its end of that
// socket, so no other process can hold the end off. Fails at once, watching nothing, with "invalid
// app process id" and why (Errc::InvalidArgument): the id names no process (0, or beyond the
// system's ids), no process of that id is running, or (Linux) it is not a
// process of the user this one acts for (pkexec's PKEXEC_UID, else the real
// user).
[[nodiscard]] Result<void> watch_parent_process(std::uint32_t pid,
                                                std::chrono::milliseconds interval);

}  // namespace tessarine::fs
