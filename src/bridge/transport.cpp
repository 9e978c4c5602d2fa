#include "bridge/transport.hpp"

#include <cstring>

#include <asio/error.hpp>

#include "bridge/transport_stream.hpp"
#include "platform/unicode.hpp"

namespace korvane::bridge::detail {

bool ReadBuffer::move_line_into(std::string& line) {
  const char* first = bytes_ + begin_;
  const char* last = bytes_ + end_;
  const char* feed = static_cast<const char*>(std::memchr(first, '\n', end_ - begin_));
  const bool found = feed != nullptr;
  const char* stop = found ? feed + 1 : last;
  line.append(first, stop);
  begin_ = static_cast<std::size_t>(stop - bytes_);
  if (empty() && bytes_ != first_)
    large_.reset();
  return found;
}

IoError io_error_of(const std::error_code& error) {
  if (error.category() == asio::error::get_system_category())
    return IoError::from_os(error.value());
  return {IoError::Kind::Os, error.value(), error.message()};
}

// Needs the whole line: a multi-byte character split between two reads would fail if each piece
// were checked alone.
LineResult checked_line(std::string line) {
  if (!platform::is_valid_utf8(line))
    return std::unexpected(IoError::invalid_utf8());
  return std::optional<std::string>(std::move(line));
}

}  // namespace korvane::bridge::detail

namespace korvane::bridge {

PipeTransport::PipeTransport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeTransport::PipeTransport(PipeTransport&&) noexcept = default;
PipeTransport& PipeTransport::operator=(PipeTransport&&) noexcept = default;
// Defaulted here, where Impl is complete, as unique_ptr needs to delete it.
PipeTransport::~PipeTransport() = default;

asio::awaitable<std::expected<void, IoError>> PipeTransport::send_line(std::string line) {
  return impl_->send_line(std::move(line));
}

asio::awaitable<std::expected<std::optional<std::string>, IoError>> PipeTransport::receive_line() {
  return impl_->receive_line();
}

std::size_t PipeTransport::write_now(std::string_view bytes, std::optional<IoError>& error) {
  return impl_->write_now(bytes, error);
}

void PipeTransport::cancel() {
  impl_->cancel();
}

bool PipeTransport::aborted(const IoError& error) noexcept {
  return error.kind == IoError::Kind::Os && error.code == asio::error::operation_aborted;
}

}  // namespace korvane::bridge
