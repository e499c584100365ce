#include "fs/windows/exchange_pipe.h"

// windows.h first: the other system headers rely on its definitions.
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "base/log.h"
#include "fs/windows/text.h"

namespace tessarine::fs::windows {
namespace {

constexpr std::string_view kLogTarget = "tessarine_lib::fs";

constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";

// How long the child waits, at most, for a pipe busy with another client
// (which the application lets go) to be free again: kBusyWaits times up to
// kBusyWaitMs.
constexpr int kBusyWaits = 10;
constexpr DWORD kBusyWaitMs = 500;
constexpr std::size_t kHeaderBytes = 8;
// The pipe's buffers, a hint to the system: a message larger than this
// waits until the other end reads.
constexpr DWORD kPipeBufferBytes = 65536;
// At most this much per read or write call.
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// An event the system signals when an overlapped operation ends.
Result<Handle> new_event() {
  Handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.valid()) return fail(last_error());
  return event;
}

// Waits for an overlapped operation on `pipe` that `started` (the call's own
// answer) began: the bytes it moved, or its error. When `stop` is signalled
// first, the operation is cancelled and the wait fails with "stopped"
// (Cancelled). A connect whose client came before it was asked for is done.
Result<DWORD> finish(HANDLE pipe, OVERLAPPED& overlapped, BOOL started, HANDLE stop) {
  DWORD moved = 0;
  if (!started) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return 0;
    if (error != ERROR_IO_PENDING) return fail(win32_error(error));
    // The operation's own event first: when both are signalled, what has
    // ended counts.
    const HANDLE waits[2] = {overlapped.hEvent, stop};
    if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
      ::CancelIoEx(pipe, &overlapped);
      (void)::GetOverlappedResult(pipe, &overlapped, &moved, TRUE);
      return fail("stopped", Errc::Cancelled);
    }
  }
  if (!::GetOverlappedResult(pipe, &overlapped, &moved, FALSE)) return fail(last_error());
  return moved;
}

}  // namespace

Result<std::unique_ptr<ExchangePipeSecurity>> exchange_pipe_security() {
  struct Grant {
    const wchar_t* sid;
    ACCESS_MASK access;
  };
  static constexpr Grant kGrants[] = {
      {L"S-1-5-32-544", GENERIC_ALL},  // Administrators
      {L"S-1-5-18", GENERIC_ALL},      // the system
      {L"S-1-3-4", 0},                 // OWNER RIGHTS: nothing
  };
  std::vector<std::vector<std::byte>> sids;
  DWORD acl_bytes = sizeof(ACL);
  for (const Grant& grant : kGrants) {
    PSID sid = nullptr;
    if (!::ConvertStringSidToSidW(grant.sid, &sid)) return fail(last_error());
    const auto* bytes = static_cast<const std::byte*>(sid);
    sids.emplace_back(bytes, bytes + ::GetLengthSid(sid));
    ::LocalFree(sid);
    acl_bytes += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + sids.back().size();
  }
  auto security = std::make_unique<ExchangePipeSecurity>();
  security->acl.resize(acl_bytes);
  auto* acl = reinterpret_cast<ACL*>(security->acl.data());
  if (!::InitializeAcl(acl, acl_bytes, ACL_REVISION)) return fail(last_error());
  for (std::size_t i = 0; i < sids.size(); ++i) {
    if (!::AddAccessAllowedAce(acl, ACL_REVISION, kGrants[i].access, sids[i].data())) {
      return fail(last_error());
    }
  }
  SECURITY_DESCRIPTOR& descriptor = security->descriptor;
  if (!::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
      !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return fail(last_error());
  }
  return security;
}

bool is_exchange_pipe_name(std::string_view name) {
  if (!name.starts_with(kPipePrefix)) return false;
  const std::string_view rest = name.substr(kPipePrefix.size());
  return !rest.empty() && rest != "." && rest != ".." &&
         rest.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos;
}

std::string message_header(std::uint64_t size) {
  std::string header(kHeaderBytes, '\0');
  for (std::size_t i = 0; i < kHeaderBytes; ++i) header[i] = static_cast<char>(size >> (8 * i));
  return header;
}

std::optional<std::uint64_t> announced_size(std::string_view header, std::size_t max_bytes) {
  if (header.size() != kHeaderBytes) return std::nullopt;
  std::uint64_t size = 0;
  for (std::size_t i = 0; i < kHeaderBytes; ++i) {
    size |= static_cast<std::uint64_t>(static_cast<unsigned char>(header[i])) << (8 * i);
  }
  if (size > max_bytes) return std::nullopt;
  return size;
}

// The pipe and the thread that serves it. The thread owns the pipe's
// operations; `outcome` is its own until it ends, and answer() reads it
// after joining it.
struct ServedPipe::State {
  Handle pipe{nullptr};
  Handle stop{nullptr};       // the destructor: end whatever is waited for
  Handle no_client{nullptr};  // answer(): no client will come any more
  Handle client_named{nullptr};  // expect_client(): expected_pid is set
  // Written once before client_named is signalled, read after it.
  std::atomic<std::uint32_t> expected_pid{0};
  std::string message;
  std::size_t max_answer = 0;
  Result<std::string> outcome = fail("the elevated side never opened the exchange");
  std::thread server;

  // Writes all of `out`, or reads `size` bytes into `into`, waiting for
  // each part; `stop` ends the wait.
  Result<void> write_all(std::string_view out) {
    auto event = new_event();
    if (!event) return fail(std::move(event.error()));
    std::size_t done = 0;
    while (done < out.size()) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = event->get();
      const DWORD chunk = static_cast<DWORD>(std::min(out.size() - done, kChunkBytes));
      const BOOL started = ::WriteFile(pipe.get(), out.data() + done, chunk, nullptr, &overlapped);
      auto moved = finish(pipe.get(), overlapped, started, stop.get());
      if (!moved) return fail(std::move(moved.error()));
      done += *moved;
    }
    return {};
  }

  Result<void> read_exactly(std::string& into, std::size_t size) {
    auto event = new_event();
    if (!event) return fail(std::move(event.error()));
    into.assign(size, '\0');
    std::size_t done = 0;
    while (done < size) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = event->get();
      const DWORD chunk = static_cast<DWORD>(std::min(size - done, kChunkBytes));
      const BOOL started = ::ReadFile(pipe.get(), into.data() + done, chunk, nullptr, &overlapped);
      auto moved = finish(pipe.get(), overlapped, started, stop.get());
      if (!moved) return fail(std::move(moved.error()));
      if (*moved == 0) return fail("the elevated side closed the exchange before it answered");
      done += *moved;
    }
    return {};
  }

  // Waits for a client that is the expected child: a client of another
  // process is disconnected unserved and the next one waited for. Fails when
  // the wait is ended (`stop`, `no_client`) before the child came.
  Result<void> connect_child() {
    for (;;) {
      if (auto connected = connect(); !connected) return connected;
      // Whichever came, it is served only once the child it must be is known.
      const HANDLE waits[3] = {client_named.get(), stop.get(), no_client.get()};
      if (::WaitForMultipleObjects(3, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        return fail("the elevated side never opened the exchange");
      }
      ULONG client = 0;
      const bool told = ::GetNamedPipeClientProcessId(pipe.get(), &client) != FALSE;
      if (told && client == expected_pid.load()) return {};
      log::warn(kLogTarget, "the exchange was opened by another process than the elevated child",
                {{"process", told ? std::to_string(client) : std::string("unknown")},
                 {"child", std::to_string(expected_pid.load())}});
      ::DisconnectNamedPipe(pipe.get());
    }
  }

  // Waits for the next client of the pipe.
  Result<void> connect() {
    auto event = new_event();
    if (!event) return fail(std::move(event.error()));
    OVERLAPPED overlapped{};
    overlapped.hEvent = event->get();
    const BOOL started = ::ConnectNamedPipe(pipe.get(), &overlapped);
    DWORD error = started ? ERROR_SUCCESS : ::GetLastError();
    if (error == ERROR_IO_PENDING) {
      // Either ends the wait for a client; only `stop` ends a client's turn.
      const HANDLE waits[3] = {overlapped.hEvent, stop.get(), no_client.get()};
      if (::WaitForMultipleObjects(3, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe.get(), &overlapped);
        DWORD moved = 0;
        (void)::GetOverlappedResult(pipe.get(), &overlapped, &moved, TRUE);
        return fail("the elevated side never opened the exchange");
      }
      DWORD moved = 0;
      error = ::GetOverlappedResult(pipe.get(), &overlapped, &moved, FALSE) ? ERROR_SUCCESS
                                                                           : ::GetLastError();
    }
    // A client that came and went before the connect was asked for has
    // closed its end: what it left can still be read.
    if (error != ERROR_SUCCESS && error != ERROR_PIPE_CONNECTED && error != ERROR_NO_DATA) {
      return fail(win32_error(error));
    }
    return {};
  }

  Result<std::string> serve() {
    if (auto connected = connect_child(); !connected) return fail(std::move(connected.error()));
    if (auto sent = write_all(message_header(message.size()) + message); !sent) {
      return fail(std::move(sent.error()));
    }
    std::string header;
    if (auto read = read_exactly(header, kHeaderBytes); !read) return fail(std::move(read.error()));
    const std::optional<std::uint64_t> size = announced_size(header, max_answer);
    if (!size) {
      return fail("the elevated side answered more than " + std::to_string(max_answer) + " bytes",
                  Errc::InvalidArgument);
    }
    std::string answer;
    if (auto read = read_exactly(answer, static_cast<std::size_t>(*size)); !read) {
      return fail(std::move(read.error()));
    }
    return answer;
  }
};

ServedPipe::ServedPipe(std::unique_ptr<State> state) : state_(std::move(state)) {}

ServedPipe::~ServedPipe() {
  ::SetEvent(state_->stop.get());
  if (state_->server.joinable()) state_->server.join();
}

Result<std::unique_ptr<ServedPipe>> ServedPipe::serve(const std::string& name, std::string message,
                                                      std::size_t max_answer) {
  if (!is_exchange_pipe_name(name)) {
    return fail("not the application's exchange: " + quoted(name), Errc::InvalidArgument);
  }
  auto security = exchange_pipe_security();
  if (!security) return fail(std::move(security.error()));
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), &(*security)->descriptor, FALSE};
  Handle pipe(::CreateNamedPipeW(
      wide(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
      kPipeBufferBytes, kPipeBufferBytes, 0, &attributes));
  if (!pipe.valid()) return fail(last_error());
  auto state = std::make_unique<State>();
  state->pipe = std::move(pipe);
  auto stop = new_event();
  auto no_client = new_event();
  auto client_named = new_event();
  if (!stop || !no_client || !client_named) return fail(last_error());
  state->stop = std::move(*stop);
  state->no_client = std::move(*no_client);
  state->client_named = std::move(*client_named);
  state->message = std::move(message);
  state->max_answer = max_answer;
  State* served = state.get();
  state->server = std::thread([served] {
    served->outcome = served->serve();
    // A client still writing an answer refused, or waiting for more, is
    // let go: its next call fails. The pipe goes: no later client finds it.
    ::DisconnectNamedPipe(served->pipe.get());
    served->pipe = Handle(nullptr);
  });
  return std::unique_ptr<ServedPipe>(new ServedPipe(std::move(state)));
}

void ServedPipe::expect_client(std::uint32_t pid) {
  state_->expected_pid.store(pid);
  ::SetEvent(state_->client_named.get());
}

Result<std::string> ServedPipe::answer() {
  ::SetEvent(state_->no_client.get());
  if (state_->server.joinable()) state_->server.join();
  return state_->outcome;
}

Result<Handle> open_exchange_pipe(const std::string& name, std::uint32_t app_pid) {
  if (!is_exchange_pipe_name(name)) {
    return fail("not the application's exchange: " + quoted(name), Errc::InvalidArgument);
  }
  if (app_pid == 0) {
    return fail("the exchange needs the application's process id", Errc::InvalidArgument);
  }
  // Held while the pipe's server is compared: a process that still runs
  // keeps its id, which then names no other.
  Handle application(
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, app_pid));
  if (!application.valid()) {
    return fail(last_error("couldn't open the application's process " + std::to_string(app_pid)));
  }
  // Identification only: the pipe's server may learn who opened it, never
  // act as the administrator.
  const std::wstring wide_name = wide(name);
  Handle pipe(nullptr);
  for (int attempt = 0;; ++attempt) {
    pipe = Handle(::CreateFileW(wide_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                nullptr));
    if (pipe.valid()) break;
    // Another client holds the one instance until the application lets it go.
    const DWORD error = ::GetLastError();
    if (error != ERROR_PIPE_BUSY || attempt + 1 == kBusyWaits) return fail(win32_error(error));
    (void)::WaitNamedPipeW(wide_name.c_str(), kBusyWaitMs);
  }
  ULONG server = 0;
  if (!::GetNamedPipeServerProcessId(pipe.get(), &server)) return fail(last_error());
  if (server != app_pid || ::WaitForSingleObject(application.get(), 0) != WAIT_TIMEOUT) {
    return fail(quoted(name) + " is not served by process " + std::to_string(app_pid),
                Errc::AccessDenied);
  }
  return pipe;
}

Result<std::string> read_message(HANDLE pipe, std::size_t max_bytes) {
  const auto read_exactly = [pipe](std::string& into, std::size_t size) -> Result<void> {
    into.assign(size, '\0');
    std::size_t done = 0;
    while (done < size) {
      DWORD got = 0;
      const DWORD chunk = static_cast<DWORD>(std::min(size - done, kChunkBytes));
      if (!::ReadFile(pipe, into.data() + done, chunk, &got, nullptr)) return fail(last_error());
      if (got == 0) return fail("the application closed the exchange");
      done += got;
    }
    return {};
  };
  std::string header;
  if (auto read = read_exactly(header, kHeaderBytes); !read) return fail(std::move(read.error()));
  const std::optional<std::uint64_t> size = announced_size(header, max_bytes);
  if (!size) {
    return fail("the application sent more than " + std::to_string(max_bytes) + " bytes",
                Errc::InvalidArgument);
  }
  std::string message;
  if (auto read = read_exactly(message, static_cast<std::size_t>(*size)); !read) {
    return fail(std::move(read.error()));
  }
  return message;
}

Result<void> write_message(HANDLE pipe, std::string_view bytes) {
  const std::string header = message_header(bytes.size());
  for (std::string_view part : {std::string_view(header), bytes}) {
    while (!part.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min(part.size(), kChunkBytes));
      if (!::WriteFile(pipe, part.data(), chunk, &written, nullptr)) return fail(last_error());
      part.remove_prefix(written);
    }
  }
  // What the application has not read yet stays in the pipe after this end
  // closes, so the child may end at once.
  return {};
}

}  // namespace tessarine::fs::windows
