#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "disk/scan.h"
#include "fs/platform.h"

// The administrator child mode: the same executable, started with
// kMeasureAsAdmin as its first argument, measures the paths of a paths file
// into a results file and ends. Nothing of the application (logging, Api,
// framework) is set up in this mode.
namespace tessarine::access {

inline constexpr std::string_view kMeasureAsAdmin = "--measure-as-admin";
// In place of the paths file: the paths come on standard input.
inline constexpr std::string_view kPathsOnInput = "-";

// The usage message: "usage: --measure-as-admin ["<folder>"]... <paths file>
// <output file> [<app pid>]".
[[nodiscard]] std::string admin_usage();

// The child mode's arguments, as they follow kMeasureAsAdmin.
struct ChildArguments {
  std::vector<std::string> folders;    // the folders the child may measure in, in order
  std::string paths;                   // the paths file, or kPathsOnInput
  std::string results;                 // the results file
  std::optional<std::string> app_pid;  // the application's process id, as written
};

// The folders travel on the command line first, each in the printable form
// between quotes (PrintableForm::Quoted), where the password prompt shows
// them: no byte of a name can hide, move or fake a folder there. The rest
// (the paths, the results file, the process id) follows in the bare
// printable form. So that the prompt can be read whole, a request names at
// most kMaxNamedFolders folders, whose arguments take at most
// kMaxFolderArgumentBytes in all, and the arguments after them take at most
// kMaxOtherArgumentBytes in all. With the policy's message before it
// (packaging/com.tessarine.policy.in, 161 bytes) and a program path of up to
// 101 bytes, the message then takes at most 1,580 bytes, never more columns
// than bytes: 20 rows of 79 columns, which a text agent on an 80 x 24
// terminal shows whole with its heading, the identity and the password
// question (a wide character that does not fit at the end of a row leaves
// one column), and a graphical agent's dialog shows whole as well. What the
// form keeps draws within its place where the message is laid out with the
// system's fonts, as a graphical agent's dialog is (draws_beyond_its_place),
// and an escape is ASCII, so the bound on bytes bounds what is drawn too. A
// text agent gives each character one cell of its terminal, past which a few
// kept characters ink, so that there two folders may read as one.
inline constexpr std::size_t kMaxNamedFolders = 16;
inline constexpr std::size_t kMaxFolderArgumentBytes = 1024;
inline constexpr std::size_t kMaxOtherArgumentBytes = 256;

// Whether an output file at `results` leaves the arguments after the
// folders within kMaxOtherArgumentBytes, the paths coming on standard input
// and the process id as long as any: the exchange folder is made where it
// does, so that its path never makes a request too long to show.
[[nodiscard]] bool results_file_fits(std::string_view results);

// The window's message for a request past those bounds.
inline constexpr std::string_view kAdminRequestTooLong = "admin_request_too_long";

// The arguments that follow kMeasureAsAdmin for `arguments`, as
// parse_child_arguments reads them back. Fails with kAdminRequestTooLong
// (Errc::InvalidArgument), before anything is started, past the bounds.
[[nodiscard]] Result<std::vector<std::string>> write_child_arguments(const ChildArguments& arguments);

// Reads ["<folder>"]... <paths> <output file> [<app pid>]: a folder is an
// argument that begins with a quote. Anything else fails with admin_usage()
// (Errc::InvalidArgument); an argument not in its printable form with "not
// an argument in its printable form: <argument>"; past the bounds, with why;
// a folder not in its one spelling (is_one_spelling) with "not a folder to
// measure in: <argument>".
[[nodiscard]] Result<ChildArguments> parse_child_arguments(const std::vector<std::string>& args);

// Whether `folder` is written in the one spelling a folder is named in:
// absolute, no `.`, `..` or empty component, no separator at the end (the
// root excepted), no NUL byte.
[[nodiscard]] bool is_one_spelling(std::string_view folder);

// The message of a named folder that is not a folder when the child starts
// (before it, the folder quoted).
inline constexpr std::string_view kNotAnExistingFolder = "is not an existing folder";

// The message of a request for a folder outside every folder the command line
// names (before it, the path quoted).
inline constexpr std::string_view kOutsideNamedFolders =
    "lies outside the folders named on the command line";

// Whether every request of `requests` names one of `folders` or a folder
// inside one (below it by ordinary components only: no `.` or `..`). Else the
// first other request fails with "<its path quoted> " kOutsideNamedFolders
// (Errc::AccessDenied).
[[nodiscard]] Result<void> check_named(const std::vector<fs::AdminRequest>& requests,
                                       const std::vector<std::string>& folders);

struct ChildOptions {
  // How often the watchdog looks at the application's process where the
  // system cannot tell it at once that the process has ended.
  std::chrono::milliseconds watch_interval{500};
  // The paths' text when they come on standard input (kPathsOnInput in place
  // of the paths file): the process entry reads it as the child starts.
  std::string input;
  // The application's process is watched already (the process entry starts
  // the watch before it reads the input): run_admin_child only reads its id.
  bool app_watched = false;
};

// The error of a folder that is not the one the window scanned: another
// folder (or a file) stands at its path, or it lies on another mount now.
inline constexpr std::string_view kChangedSinceScan = "the folder is not the one that was scanned";

// Checks the child mode's arguments (else fails with admin_usage()) and,
// with a process id, starts the watch on it (fs::watch_parent_process): a
// detached thread ends this process with exit code 1 as soon as that
// process is gone (or, on Linux, stops reading the child's standard
// output). An id that is no live process of the user fails at once with
// "invalid app process id" and why. The id, none without one.
[[nodiscard]] Result<std::optional<std::uint32_t>> watch_app(const std::vector<std::string>& args,
                                                             const ChildOptions& options);

// Runs the child mode with the arguments that follow kMeasureAsAdmin:
// ["<folder>"]... <paths> <output file> [<app pid>] (parse_child_arguments).
// The application is watched (watch_app)
// unless `options.app_watched`. <paths> is kPathsOnInput, the paths
// then being `options.input`, or, only where the system cannot hand the
// child an input (Windows), the paths file of at most kMaxPathsBytes in
// the exchange folder; a file elsewhere fails with "error reading paths".
// The output file's folder is the exchange folder, opened once and checked
// (fs::ChildExchange: on Linux opened with the rights of the user the child
// acts for, that user's, mode 0700; on Windows the application's pipe,
// served by its process, whose message is the paths); a folder that fails
// the check fails the run with "error reading paths". On Linux the output
// file is created exclusively in that folder and never through a link, as
// that user's (on Windows the results go back through the pipe): a file
// already there fails the run with "error writing results". The paths are
// measured on fs::make_elevated_platform() (measure_into_results). Main
// thread of the child process. The paths must all lie in the folders the
// command line names (check_named): any other fails the run with "error
// reading paths: " and why before anything is measured or written, so that
// another program of the user cannot show one folder in the password prompt
// and have another measured. So does a named folder that is not a folder
// now ("<folder quoted> " kNotAnExistingFolder): nothing there, or a file or
// a link at its path, or a path that the user the child acts for may not
// look at (fs::caller_may_look_at), which is told the same, so that the
// answer tells that user nothing of what stands there.
[[nodiscard]] Result<void> run_admin_child(const std::vector<std::string>& args,
                                           const ChildOptions& options = {});

// The child mode as the process entry runs it: fs::start_elevated_side,
// which starts watch_app and then reads the paths from standard input when
// they come there, then run_admin_child, then exit code 0, or 1 after the
// error's message chain and a line break on standard error.
[[nodiscard]] int admin_child_main(const std::vector<std::string>& args,
                                   const ChildOptions& options = {});

// Reads an application process id: decimal digits after at most one '+', no
// more than 4294967295. Fails with "invalid app process id" whose cause is
// "cannot parse integer from empty string", "invalid digit found in string"
// or "number too large to fit in target type".
[[nodiscard]] Result<std::uint32_t> parse_app_pid(std::string_view text);

// The place in `folders` of each folder's first request, in order: a
// folder is told by its identity (device, inode and mount id), or by its
// path where the request carries none (all 0: Windows tells none for
// folders). With `index_of`, that is filled with the place in the answer of
// each request of `folders`. Expected time linear in the number of requests
// whatever identities and paths they carry: the keys are looked up by their
// keyed_hash (base/keyed_hash.h), so no list can be made to collide.
[[nodiscard]] std::vector<std::size_t> places_once_per_folder(
    const std::vector<fs::AdminRequest>& folders, std::vector<std::size_t>* index_of = nullptr);

// The hash places_once_per_folder looks a request up by: the keyed_hash of
// its identity, or of its path where it carries none.
[[nodiscard]] std::uint64_t folder_key_hash(const fs::AdminRequest& folder);

// The requests at places_once_per_folder: `folders` with every request for
// a folder asked for before it left out, in order.
[[nodiscard]] std::vector<fs::AdminRequest> requests_once_per_folder(
    const std::vector<fs::AdminRequest>& folders, std::vector<std::size_t>* index_of = nullptr);

// What one folder measures to. Its path is opened as `platform` opens a
// walk's root (the elevated platform: no link followed) and checked on what
// was opened to be the folder requested (its device and inode, its mount
// where both sides know one; a request without identity, all 0, only a
// folder the platform tells none of, as Windows does for folders). Only a
// folder that passes is walked, from the very descriptor checked; any other
// is answered at the cost of that check, with neither size nor tree but its
// reason (reason_for). A measured tree's root carries the inode checked.
[[nodiscard]] fs::Measured measure_folder(const fs::AdminRequest& folder,
                                          const std::shared_ptr<fs::Platform>& platform);

// One Measured per folder (places_once_per_folder), in order and one after
// another (measure_folder), so that each is measured once whatever the list
// repeats. A request for the path the one before it named, where that
// measured nothing, is answered with the reason that check gave (judged for
// the user, as reason_for says) without opening the path again, unless it
// asks for the folder found there: a list that names one path with many
// identities costs one opening and tells no more than its first request.
[[nodiscard]] std::vector<fs::Measured> measure_paths(const std::vector<fs::AdminRequest>& folders,
                                                      const std::shared_ptr<fs::Platform>& platform);

// results.json for `folders` (write_results of measure_paths), holding no
// Measured per request: each folder's record is kept as its reason, or as its
// text when it was measured, and the file is written into room reserved once.
// So the heap stays within a few times the requests' own, however many
// records the list holds.
[[nodiscard]] std::string measure_into_results(const std::vector<fs::AdminRequest>& folders,
                                               const std::shared_ptr<fs::Platform>& platform);

// Why the measurement of `path` failed with `error`, as Measured::reason says
// it. Where the user the child acts for could not look at what stands at the
// path itself (fs::caller_may_look_at: a folder on the way that user may not
// search), fs::kReasonFailed, which tells no more than "not measured";
// otherwise fs::kReasonChanged for kChangedSinceScan, or when something other than
// a folder (or a link) stands at the path itself now; fs::kReasonLink when a
// link stands at the path or at a folder on the way to it; fs::kReasonMissing
// and fs::kReasonRefused for errors of code NotFound and AccessDenied;
// fs::kReasonFailed otherwise. What stands on the way is looked at as
// `platform` sees it now, one folder opened in the one before, so the look
// costs time in proportion to the path's length.
[[nodiscard]] std::string reason_for(const Error& error, const std::string& path,
                                     fs::Platform& platform);

// A whole walk of `path` run to its end on a scan of its own: the scan whose
// state is Complete, or a failure (state Error, or the walk never started).
[[nodiscard]] Result<std::shared_ptr<disk::Scan>> build_tree_blocking(
    const std::string& path, const std::shared_ptr<fs::Platform>& platform);

// The measured tree of a size tree, every node converted (was_unreadable is
// not carried), with the linked files each node names and the files of
// unknown link count each counts, as `ledger` (the scan's) records them;
// none without it. Iterative: the tree's depth needs no stack.
[[nodiscard]] fs::AdminTree admin_tree_from_node(const disk::SizeNode& node,
                                                 const disk::LinkLedger* ledger = nullptr);

// self_size of the node plus that of every node below it.
[[nodiscard]] std::uint64_t admin_tree_total(const fs::AdminTree& tree);

}  // namespace tessarine::access
