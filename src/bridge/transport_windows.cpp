// The application's named pipe, opened with overlapped I/O and driven through the loop's I/O
// completion port.
#include <windows.h>

#include <memory>
#include <vector>

#include <asio/windows/stream_handle.hpp>

#include "bridge/transport.hpp"
#include "bridge/transport_stream.hpp"
#include "platform/unicode.hpp"

namespace korvane::bridge {

namespace {

using PipeHandle = asio::windows::stream_handle;

constexpr DWORD open_flags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
static_assert(open_flags == 0x40110000);

struct CloseHandleOnExit {
  HANDLE handle;
  ~CloseHandleOnExit() {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
      CloseHandle(handle);
  }
};

// The user SID of the process token `process`, in `storage`; nullptr when it cannot be read.
const SID_AND_ATTRIBUTES* token_user(HANDLE process, std::vector<unsigned char>& storage) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token))
    return nullptr;
  const CloseHandleOnExit close_token{token};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0)
    return nullptr;
  storage.resize(size);
  if (!GetTokenInformation(token, TokenUser, storage.data(), size, &size))
    return nullptr;
  return &reinterpret_cast<const TOKEN_USER*>(storage.data())->User;
}

// The pipe's server must run as our own user: any process can create a pipe of that name
// first and would read the token from the first request.
bool served_by_our_user(HANDLE pipe) {
  ULONG server_pid = 0;
  if (!GetNamedPipeServerProcessId(pipe, &server_pid))
    return false;
  HANDLE server = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server_pid);
  if (server == nullptr)
    return false;
  const CloseHandleOnExit close_server{server};
  std::vector<unsigned char> server_storage;
  const SID_AND_ATTRIBUTES* server_user = token_user(server, server_storage);
  // Our own user does not change while the process runs.
  static std::vector<unsigned char> own_storage;
  static const SID_AND_ATTRIBUTES* const own_user = token_user(GetCurrentProcess(), own_storage);
  return server_user != nullptr && own_user != nullptr && EqualSid(server_user->Sid, own_user->Sid);
}

}  // namespace

namespace detail {

bool closed_by_peer(const std::error_code& error) noexcept {
  return error == asio::error::eof || (error.category() == asio::error::get_system_category() &&
                                       error.value() == ERROR_BROKEN_PIPE);
}

}  // namespace detail

std::optional<PipeTransport> PipeTransport::open(const asio::any_io_executor& executor,
                                                 std::string_view endpoint) {
  const std::wstring name = platform::to_wide(endpoint);
  if (name.find(L'\0') != std::wstring::npos)
    return std::nullopt;
  // No WaitNamedPipeW and no retry: a missing or busy pipe fails the open at once.
  HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            open_flags, nullptr);
  if (pipe == INVALID_HANDLE_VALUE)
    return std::nullopt;
  if (!served_by_our_user(pipe)) {
    CloseHandle(pipe);
    return std::nullopt;
  }
  PipeHandle handle(executor);
  asio::error_code error;
  handle.assign(pipe, error);
  if (error) {
    CloseHandle(pipe);
    return std::nullopt;
  }
  return PipeTransport(std::make_unique<detail::StreamTransport<PipeHandle>>(std::move(handle)));
}

}  // namespace korvane::bridge
