#include <windows.h>

#include <algorithm>
#include <limits>

#include "mcp/transport.hpp"
#include "platform/os_error.hpp"

namespace korvane::mcp {

namespace {

class HandleSource final : public ByteSource {
 public:
  explicit HandleSource(HANDLE handle) : handle_(handle) {}
  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    DWORD got = 0;
    // ReadFile takes a 32-bit count, so a larger span is clamped and simply filled in part.
    const auto want =
        static_cast<DWORD>(std::min<std::size_t>(buffer.size(), std::numeric_limits<DWORD>::max()));
    if (ReadFile(handle_, buffer.data(), want, &got, nullptr))
      return got;
    const DWORD error = GetLastError();
    // The writer closed its end of the pipe: that is the end of input.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF)
      return 0;
    return std::unexpected(platform::os_error_text(static_cast<int>(error)));
  }

 private:
  HANDLE handle_;
};

std::expected<void, std::string> write_all(HANDLE handle, std::string_view bytes) {
  // GetStdHandle gives null when the process has no such handle and INVALID_HANDLE_VALUE when it
  // fails; both end here as an error text.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(platform::os_error_text(ERROR_INVALID_HANDLE));
  }
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto chunk =
        static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
    if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return std::unexpected(platform::os_error_text(static_cast<int>(GetLastError())));
    }
    // A write may accept less than was offered: if 4 of 10 bytes went out, the next pass offers
    // the other 6.
    bytes.remove_prefix(written);
  }
  return {};
}

class HandleSink final : public ByteSink {
 public:
  explicit HandleSink(HANDLE handle) : handle_(handle) {}
  std::expected<void, std::string> write(std::string_view bytes) override {
    return write_all(handle_, bytes);
  }

 private:
  HANDLE handle_;
};

}  // namespace

// Standard input and output are anonymous pipes (or a console or files), none of which can be
// read or written overlapped: one reader thread reads, one writer thread writes.
std::expected<StandardStreams, std::string> standard_streams(asio::any_io_executor ex) {
  auto input = threaded_input(ex, std::make_unique<HandleSource>(GetStdHandle(STD_INPUT_HANDLE)));
  if (!input)
    return std::unexpected(std::move(input.error()));
  auto output = threaded_output(ex, std::make_unique<HandleSink>(GetStdHandle(STD_OUTPUT_HANDLE)));
  if (!output)
    return std::unexpected(std::move(output.error()));
  return StandardStreams{std::move(*input), std::move(*output)};
}

void restore_standard_streams() noexcept {}

void write_standard_output(std::string_view bytes) noexcept {
  (void)write_all(GetStdHandle(STD_OUTPUT_HANDLE), bytes);
}

void write_standard_error(std::string_view bytes) noexcept {
  (void)write_all(GetStdHandle(STD_ERROR_HANDLE), bytes);
}

}  // namespace korvane::mcp
