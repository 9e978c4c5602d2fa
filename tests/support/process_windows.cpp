#include <windows.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/unicode.hpp"
#include "support/command_line.hpp"
#include "support/process.hpp"
#include "support/process_state.hpp"

namespace korvane::test {
namespace {

using platform::last_os_error_text;
using platform::to_utf8;
using platform::to_wide;

// Child ends of pipes are inheritable; a child started by another thread between their
// creation and closing would inherit them too and keep our pipes open, so spawns take turns.
std::mutex& spawn_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Windows treats variable names without regard to case, so "Path" and "PATH" must match here, and
// the sort below uses the same comparison.
bool same_name(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The name of a "NAME=VALUE" entry; hidden entries such as "=C:=C:\dir" start with '='.
std::wstring_view name_of(std::wstring_view entry) {
  // The search starts at index 1 to pass over a leading '='. For "=C:=C:\dir" it finds the one at
  // index 3, which gives the name "=C:".
  const auto equals = entry.find(L'=', 1);
  return entry.substr(0, equals == std::wstring_view::npos ? entry.size() : equals);
}

// Our environment with the overrides and removals of `options`, as a block of NUL-terminated
// entries ending with an empty one, sorted by name as Windows expects.
std::wstring child_environment(const SpawnOptions& options) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = GetEnvironmentStringsW()) {
    // The block is a run of NUL-terminated strings; stepping over each terminator lands on the
    // next entry, and an empty string ends the run.
    for (const wchar_t* p = block; *p != L'\0'; p += wcslen(p) + 1)
      entries.emplace_back(p);
    FreeEnvironmentStringsW(block);
  }
  const auto remove = [&](std::wstring_view name) {
    std::erase_if(entries, [&](const std::wstring& e) { return same_name(name_of(e), name); });
  };
  for (const auto& name : options.unset_env)
    remove(to_wide(name));
  for (const auto& entry : options.set_env) {
    std::wstring wide = to_wide(entry);
    if (wide.find(L'=', 1) == std::wstring::npos)
      continue;
    // The old entry goes first, so the block never gets a second value for this name. Since
    // unset_env was handled earlier, a name in both lists ends up set.
    remove(name_of(wide));
    entries.push_back(std::move(wide));
  }
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const auto na = name_of(a);
    const auto nb = name_of(b);
    return CompareStringOrdinal(na.data(), static_cast<int>(na.size()), nb.data(),
                                static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& e : entries) {
    block += e;
    block += L'\0';
  }
  // An empty environment still needs two NULs: one for an empty string and one to end the block.
  if (entries.empty())
    block += L'\0';
  block += L'\0';
  return block;
}

// Reads `pipe` into `buffer` until the end of the stream; `gate`, when given, may hold it back
// between reads.
void drain(HANDLE pipe, OutputBuffer& buffer, DrainGate* gate) {
  char chunk[65536];
  DWORD n = 0;
  for (;;) {
    if (gate != nullptr)
      gate->wait_open();
    if (!ReadFile(pipe, chunk, sizeof chunk, &n, nullptr) || n == 0)
      break;
    buffer.append(std::string_view(chunk, n));
  }
  buffer.finish();
}

// Closes whichever ends are still held, so an early return from spawn leaks nothing. Handles
// passed on must be exchanged for nullptr first.
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  ~Pipe() {
    if (read)
      CloseHandle(read);
    if (write)
      CloseHandle(write);
  }
  // A pipe whose end for the child is inheritable and whose end for us is not.
  bool open(bool child_reads) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!CreatePipe(&read, &write, &inherit, 0))
      return false;
    // Both ends start out inheritable and ours is then taken back. A child that inherited our
    // write end of its own input would never see that input end.
    return SetHandleInformation(child_reads ? write : read, HANDLE_FLAG_INHERIT, 0);
  }
};

}  // namespace

std::expected<Process, std::string> Process::spawn(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   const SpawnOptions& options) {
  std::wstring command_line = to_wide(windows_command_line(to_utf8(program.wstring()), args));
  std::wstring environment = child_environment(options);
  const std::wstring application = program.wstring();
  const std::wstring working_dir = options.working_dir.wstring();

  std::lock_guard lock(spawn_mutex());
  Pipe input, output, error;
  if (!input.open(true) || !output.open(false) || !error.open(false)) {
    return std::unexpected("CreatePipe: " + last_os_error_text());
  }
  if (!options.stdin_file.empty()) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE file = CreateFileW(options.stdin_file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ,
                              &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      return std::unexpected("CreateFileW: " + last_os_error_text());
    CloseHandle(std::exchange(input.read, file));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.read;
  startup.hStdOutput = output.write;
  startup.hStdError = error.write;
  PROCESS_INFORMATION info{};
  // Wine now and then refuses a start with ERROR_INTERNAL_ERROR while many children come and
  // go; that is no fault of the program under test, so such a start is tried again.
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_UNICODE_ENVIRONMENT, environment.data(),
                       working_dir.empty() ? nullptr : working_dir.c_str(), &startup, &info)) {
      break;
    }
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 3)
      return std::unexpected(program.string() + ": " + last_os_error_text());
    Sleep(50);
  }
  CloseHandle(info.hThread);

  auto state = std::make_unique<State>();
  state->process = info.hProcess;
  state->input = std::exchange(input.write, nullptr);
  state->output = std::exchange(output.read, nullptr);
  state->error = std::exchange(error.read, nullptr);
  state->out_drain = std::thread(drain, state->output, std::ref(state->out), &state->out_gate);
  state->err_drain = std::thread(drain, state->error, std::ref(state->err), nullptr);
  return Process(std::move(state));
}

// The socket pair option is not used by this spawn, so there is no mode to report.
std::optional<bool> Process::input_left_non_blocking() const {
  return std::nullopt;
}

Process::State::~State() {
  for (HANDLE handle : {process, output, error}) {
    if (handle)
      CloseHandle(handle);
  }
}

bool Process::output_full() const {
  if (state_->status)
    return false;  // the child has exited: it writes nothing more
  // A blocking write waits while the bytes in the pipe (those of a write under way included)
  // fill its buffer.
  DWORD buffer_size = 0;
  DWORD waiting = 0;
  if (!GetNamedPipeInfo(state_->output, nullptr, nullptr, &buffer_size, nullptr) ||
      !PeekNamedPipe(state_->output, nullptr, 0, nullptr, &waiting, nullptr)) {
    return false;
  }
  return buffer_size > 0 && waiting >= buffer_size;
}

bool Process::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (!state_->input)
      return false;
    // WriteFile takes a 32-bit length, so larger input goes out in pieces of at most 1 MiB: 2.5
    // MiB takes at least three writes.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    DWORD written = 0;
    if (!WriteFile(state_->input, bytes.data(), chunk, &written, nullptr))
      return false;
    bytes.remove_prefix(written);
  }
  return true;
}

void Process::close_input() {
  if (state_->input)
    CloseHandle(std::exchange(state_->input, nullptr));
}

std::optional<std::uint32_t> Process::wait(std::chrono::milliseconds timeout) {
  if (state_->status)
    return state_->status;
  // INFINITE is the largest DWORD and would mean no deadline, so longer timeouts are capped one
  // below it. One hour passes unchanged as 3600000.
  const auto ms = static_cast<DWORD>(std::min<long long>(timeout.count(), INFINITE - 1));
  if (WaitForSingleObject(state_->process, ms) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(state_->process, &code);
  state_->status = code;
  return state_->status;
}

void Process::kill() {
  // A child ended this way reports exit code 1, which wait then returns like any other.
  if (!state_->status)
    TerminateProcess(state_->process, 1);
}

}  // namespace korvane::test
