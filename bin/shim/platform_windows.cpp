/*
 * Implements the platform functions with the wide-character Windows API, turning text into UTF-8
 * for messages and back into UTF-16 for the console. Functions that return system text either ask
 * for the size first or enlarge a buffer until the answer fits. run marks the standard handles
 * inheritable, installs the console handler, starts the child from its command_line and waits.
 * Errors are turned into text from GetLastError, which has to be read before another call can
 * replace it.
 */
#include <windows.h>

#include <cstdio>
#include <cwctype>

#include "platform.hpp"

namespace korvane::shim {

std::string to_utf8(NativeStringView text) {
  if (text.empty())
    return {};
  // The first call only measures and the second fills the string. The length is passed explicitly,
  // so no terminating NUL is counted. An empty text returned earlier because the API treats a
  // length of 0 as an error.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                        nullptr, nullptr);
  return result;
}

namespace platform {

namespace {

std::wstring from_utf8(std::string_view text) {
  if (text.empty())
    return {};
  // Measures, then converts, like to_utf8 in the other direction.
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                        size);
  return result;
}

std::string os_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer to memory of its own in buffer, hence the
  // address and the cast; LocalFree releases it after the copy. On failure the length is 0 and the
  // text stays empty. IGNORE_INSERTS leaves placeholders such as %1 alone, as there are no values
  // for them.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer != nullptr ? buffer : L"", length);
  ::LocalFree(buffer);
  // System messages end with a line break, which would split the sentence before the error number.
  while (!text.empty() && std::iswspace(text.back()))
    text.pop_back();
  if (text.empty())
    text = L"unknown error";
  return to_utf8(text) + " (os error " + std::to_string(code) + ")";
}

// Continues after a partial write; an error or a write of zero bytes drops the rest silently.
void write_all(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written == 0)
      return;
    bytes.remove_prefix(written);
  }
}

// Accepts C:\Tools and \\server\share. C:Tools and \Tools are turned down because they depend on
// the current folder or drive.
bool is_absolute_folder(std::wstring_view folder) {
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (folder.size() >= 3 && std::iswalpha(folder[0]) && folder[1] == L':' && separator(folder[2]))
    return true;
  return folder.size() >= 2 && separator(folder[0]) && separator(folder[1]);
}

// The console delivers Ctrl+C and Ctrl+Break to the shim and to the script alike. The shim
// lets the script decide and keeps waiting, so that its exit code is still passed on. A
// handler routine, unlike ignoring the signal outright, is not inherited by the child.
BOOL WINAPI keep_waiting(DWORD event) {
  // TRUE ends the handling here, before the default handler would end the shim. Other events, such
  // as closing the console, get FALSE and take their usual course.
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? TRUE : FALSE;
}

}  // namespace

std::expected<NativeString, std::string> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (buffer.size() <= 32768) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0)
      return std::unexpected(os_error_text(::GetLastError()));
    // A path that doesn't fit is cut and the result equals the buffer size, so only a smaller
    // length proves it complete. Otherwise the size doubles, from 260 to 520 and so on.
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::unexpected(os_error_text(ERROR_INSUFFICIENT_BUFFER));
}

std::optional<NativeString> current_folder() {
  // Asked with no buffer, the call returns the size including the NUL; the second call returns the
  // length without it.
  const DWORD size = ::GetCurrentDirectoryW(0, nullptr);
  if (size == 0)
    return std::nullopt;
  std::wstring buffer(size, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(size, buffer.data());
  // The folder can change between the two calls. A longer one no longer fits and yields a length
  // of at least size, with no usable text in the buffer.
  if (length == 0 || length >= size)
    return std::nullopt;
  buffer.resize(length);
  return buffer;
}

NativeString search_path() {
  std::wstring buffer(1024, L'\0');
  for (;;) {
    const DWORD length =
        ::GetEnvironmentVariableW(L"PATH", buffer.data(), static_cast<DWORD>(buffer.size()));
    // An unset and an empty PATH both end here and count as empty.
    if (length == 0)
      return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    // When the buffer is too small, length is the size needed including the NUL. The loop asks
    // again, as the value could have grown since.
    buffer.resize(length);
  }
}

std::optional<NativeString> find_program(NativeStringView search_path, NativeStringView name) {
  while (true) {
    const auto end = search_path.find(L';');
    NativeStringView folder = search_path.substr(0, end);
    // An entry may be written in quotes, which are not part of the folder's name: "C:\My Tools" is
    // searched as C:\My Tools. The size test keeps a lone quote from being taken for both ends.
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
      folder = folder.substr(1, folder.size() - 2);
    if (is_absolute_folder(folder)) {
      std::wstring candidate(folder);
      if (candidate.back() != L'\\' && candidate.back() != L'/')
        candidate += L'\\';
      candidate += name;
      const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
      // A folder with the program's name is passed over. No execute permission is tested, unlike
      // in the POSIX version.
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return candidate;
    }
    if (end == NativeStringView::npos)
      return std::nullopt;
    search_path.remove_prefix(end + 1);
  }
}

// Opening with FILE_APPEND_DATA and without FILE_WRITE_DATA makes each write go to the end of the
// file. The share flags let other processes read, write, rename or delete the log while it is
// open.
std::optional<AppendFile> open_append(const NativeString& path) {
  // Default security attributes: the handle is not inheritable.
  const HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not with null.
  if (file == INVALID_HANDLE_VALUE)
    return std::nullopt;
  return AppendFile{reinterpret_cast<std::intptr_t>(file)};
}

void write(AppendFile file, std::string_view bytes) {
  write_all(reinterpret_cast<HANDLE>(file.handle), bytes);
}

void write_standard_error(std::string_view utf8) {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  // A process without a console may have no standard error; the message is then dropped.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
    return;
  DWORD mode = 0;
  // GetConsoleMode succeeds only for a console. There the text is written as UTF-16, so it doesn't
  // depend on the console's code page; a file or pipe gets the UTF-8 bytes unchanged.
  if (::GetConsoleMode(handle, &mode)) {
    const std::wstring text = from_utf8(utf8);
    DWORD written = 0;
    ::WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  write_all(handle, utf8);
}

LocalTime local_now() {
  FILETIME now_utc{};
  ::GetSystemTimePreciseAsFileTime(&now_utc);
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  ::FileTimeToSystemTime(&now_utc, &utc);
  // If the conversion fails, UTC is used as local time and the offset below comes out as 0.
  if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
    local = utc;
  FILETIME now_local{};
  ::SystemTimeToFileTime(&local, &now_local);

  // Joins the two halves of a FILETIME into one count of 100-nanosecond ticks.
  const auto ticks = [](const FILETIME& t) {
    return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                                  t.dwLowDateTime);
  };
  // SYSTEMTIME keeps milliseconds only: the offset is rounded to whole minutes.
  const long long ticks_per_minute = 60LL * 10'000'000;
  const long long difference = ticks(now_local) - ticks(now_utc);
  // Half a minute is added in the direction of the sign, because integer division cuts toward
  // zero. At UTC+1 the lost fraction of a millisecond may leave 35,999,995,000 ticks: plain
  // division gives 59 minutes, with 300,000,000 added it gives 60.
  const long long offset =
      (difference + (difference < 0 ? -1 : 1) * ticks_per_minute / 2) / ticks_per_minute;
  // The fraction comes from the precise UTC time, not from the milliseconds in local: 5,000,000
  // ticks past the second are 500,000,000 nanoseconds.
  return LocalTime{.year = local.wYear,
                   .month = local.wMonth,
                   .day = local.wDay,
                   .hour = local.wHour,
                   .minute = local.wMinute,
                   .second = local.wSecond,
                   .nanosecond = static_cast<std::uint32_t>(ticks(now_utc) % 10'000'000) * 100,
                   .utc_offset_minutes = static_cast<int>(offset)};
}

std::expected<ChildEnd, std::string> run(const Child& child) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without this flag the three handles set below would be ignored.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  // The child gets these very handles; inheritance needs them marked so.
  for (const HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
      ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }

  std::wstring command_line = child.command_line;  // CreateProcessW may write to it
  // The handler is installed before the child starts, so a Ctrl+C right after the start cannot end
  // the shim and lose the exit code.
  PROCESS_INFORMATION process{};
  ::SetConsoleCtrlHandler(keep_waiting, TRUE);
  // The program's full path is passed on its own, so Windows doesn't search for the first word of
  // the command line. The TRUE lets the child inherit the handles marked above.
  if (!::CreateProcessW(child.program.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &startup, &process))
    return std::unexpected("cannot start " + to_utf8(child.program) + ": " +
                           os_error_text(::GetLastError()));
  ::CloseHandle(process.hThread);

  DWORD code = 0;
  // Waits without a time limit and reads the code only after the process has ended; before that,
  // GetExitCodeProcess would report it as still active.
  if (::WaitForSingleObject(process.hProcess, INFINITE) != WAIT_OBJECT_0 ||
      !::GetExitCodeProcess(process.hProcess, &code)) {
    // Saved first, since CloseHandle may change the last error.
    const DWORD error = ::GetLastError();
    ::CloseHandle(process.hProcess);
    return std::unexpected("cannot wait for " + to_utf8(child.program) + ": " +
                           os_error_text(error));
  }
  ::CloseHandle(process.hProcess);
  if (code == 0)
    return ChildEnd{0, {}};
  char hex[16];
  // Windows failure codes are better known in hexadecimal, so both forms are given: 255 becomes
  // exit status 255 (0x000000FF). The ten characters and the NUL fit in the 16.
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  return ChildEnd{code, "exit status " + std::to_string(code) + " (" + hex + ")"};
}

}  // namespace platform
}  // namespace korvane::shim
