#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "fs/windows/handle.h"

// The exchange between the application and its elevated child on Windows: a
// named pipe the application creates and serves, which carries the paths to
// the child and the child's results back. Nothing of either lies in a file.
//
// What another process of the user (same user, unelevated, started before or
// during the consent prompt) can and cannot do:
// - it cannot open the pipe: its access list grants the Administrators group
//   and the system only, and the user's unelevated token holds the
//   Administrators group for denying only. Nor can it change that list: the
//   pipe's owner is the unelevated user who created it, whose implicit rights
//   to read and rewrite the list an OWNER RIGHTS entry granting nothing takes
//   away. So it can neither read the paths nor the results, nor change
//   either, nor answer in the child's place.
// - the application serves only the child it started: the pipe has one
//   instance, and a client whose process is not that child (an
//   administrator's process, anything that reached the pipe first) is let go
//   unserved, and the pipe waits for the child again.
// - it cannot serve the child a pipe of its own: the application creates the
//   pipe before it starts the child, as the first instance of its name (a
//   name taken already fails the start), and the child opens it only when its
//   server is the application's process, which the child holds open and sees
//   alive (so its id names no other process); the child opens it with
//   identification-only quality of service, so even a pipe's server cannot
//   act as the administrator.
// - it can see the pipe's name (pipe names can be listed) and can end the
//   application (the child then ends too), which only stops the measurement.
// - what it can always do is act inside the application's own process (same
//   user, same integrity level: it may write its memory): no channel keeps a
//   process from itself. An administrator's process can do anything anyway.
//
// A message is its length as 8 bytes (little-endian), then its bytes.
namespace tessarine::fs::windows {

// The pipe's security descriptor: a protected list granting full access to
// the Administrators group (S-1-5-32-544) and the system (S-1-5-18) only,
// and no right to its owner as such: an OWNER RIGHTS entry (S-1-3-4) with
// an empty mask takes the place of the owner's implicit READ_CONTROL and
// WRITE_DAC. (Built in code: the descriptor language writes no empty mask.)
// Owns the list it points to; not to be moved once made.
struct ExchangePipeSecurity {
  std::vector<std::byte> acl;
  SECURITY_DESCRIPTOR descriptor{};
};
[[nodiscard]] Result<std::unique_ptr<ExchangePipeSecurity>> exchange_pipe_security();

// Whether `name` is a pipe's name of the form \\.\pipe\<one component>
// (no further separator, no ':'), as the application makes them.
[[nodiscard]] bool is_exchange_pipe_name(std::string_view name);

// The 8 bytes that announce a message of `size` bytes.
[[nodiscard]] std::string message_header(std::uint64_t size);
// The size a message header announces; none when it is more than
// `max_bytes` (or `header` is not 8 bytes).
[[nodiscard]] std::optional<std::uint64_t> announced_size(std::string_view header,
                                                          std::size_t max_bytes);

// The application's end: the pipe, served on a thread of its own (see
// fs::ServedExchange, whose Windows form this is).
class ServedPipe {
 public:
  // Creates the pipe `name` (is_exchange_pipe_name) as the first instance of
  // its name, with exchange_pipe_security(), accepting one local client, and
  // starts serving it: a client is served once expect_client has named its
  // process, and only when it is that process (GetNamedPipeClientProcessId);
  // any other is disconnected unserved (logged) and the pipe waits for the
  // next. The client served is sent `message`, then its answer (one message,
  // at most `max_answer` bytes) is read. Fails with the system's error when
  // the pipe cannot be created (a name taken already).
  [[nodiscard]] static Result<std::unique_ptr<ServedPipe>> serve(const std::string& name,
                                                                 std::string message,
                                                                 std::size_t max_answer);
  // Stops serving and closes the pipe.
  ~ServedPipe();
  ServedPipe(const ServedPipe&) = delete;
  ServedPipe& operator=(const ServedPipe&) = delete;

  // The process id of the child that this pipe serves, once it has been
  // started. Until then no client is served. Once; any thread.
  void expect_client(std::uint32_t pid);

  // Stops waiting for a client when none has come, then waits until the
  // serving has ended (a client that came: until it has answered or closed
  // its end): the answer. Call once the child has ended.
  [[nodiscard]] Result<std::string> answer();

 private:
  struct State;
  explicit ServedPipe(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The child's end: opens the pipe `name` (is_exchange_pipe_name, else
// "not the application's exchange: <name>", InvalidArgument) for reading
// and writing, with identification-only quality of service, and only when
// its server is the process `app_pid` and that process, held open, still
// runs ("<name> is not served by process N", AccessDenied). No process id
// (0) fails with "the exchange needs the application's process id". A pipe
// busy with another client is waited for, a bounded time, while that client
// is let go.
[[nodiscard]] Result<Handle> open_exchange_pipe(const std::string& name, std::uint32_t app_pid);

// One message from the pipe `pipe` (opened for synchronous reading), at most
// `max_bytes` (else "the application sent more than N bytes",
// InvalidArgument; nothing more is read). A pipe closed part-way fails with
// the system's error.
[[nodiscard]] Result<std::string> read_message(HANDLE pipe, std::size_t max_bytes);

// Sends `bytes` as one message on `pipe`: once it returns, what the other
// end has not read yet waits in the pipe, also after this end closes.
[[nodiscard]] Result<void> write_message(HANDLE pipe, std::string_view bytes);

}  // namespace tessarine::fs::windows
