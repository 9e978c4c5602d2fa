/*
 * Swaps the process's standard error handle for a temporary file, so code that asks GetStdHandle
 * for it from then on writes to the file. finish() puts the old handle back, reads the file and
 * deletes it; the destructor's repeat call then finds INVALID_HANDLE_VALUE and does nothing.
 */
#include <windows.h>

#include <stdexcept>

#include "log/stderr_capture.hpp"
#include "platform/unicode.hpp"

namespace korvane::log {

struct StderrCapture::State {
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE saved = nullptr;
  std::wstring path;
};

StderrCapture::StderrCapture() : state_(new State) {
  wchar_t folder[MAX_PATH + 1];
  wchar_t path[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"klg", 0, path) == 0) {
    throw std::runtime_error("no temporary file");
  }
  state_->path = path;
  // GetTempFileNameW with 0 as its number has already created the file, so CREATE_ALWAYS opens and
  // empties an existing one.
  state_->file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (state_->file == INVALID_HANDLE_VALUE)
    throw std::runtime_error("CreateFileW failed");
  state_->saved = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, state_->file);
}

StderrCapture::~StderrCapture() {
  finish();
  delete state_;
}

std::string StderrCapture::finish() {
  if (state_->file == INVALID_HANDLE_VALUE)
    return {};
  SetStdHandle(STD_ERROR_HANDLE, state_->saved);
  std::string text;
  char buffer[65536];
  // Writers shared this handle and its position, which stands after their last byte; without the
  // rewind the read would find nothing.
  SetFilePointer(state_->file, 0, nullptr, FILE_BEGIN);
  for (DWORD n = 0; ReadFile(state_->file, buffer, sizeof buffer, &n, nullptr) && n > 0;) {
    text.append(buffer, n);
  }
  CloseHandle(state_->file);
  DeleteFileW(state_->path.c_str());
  state_->file = INVALID_HANDLE_VALUE;
  return text;
}

void set_env(const char* name, const char* value) {
  SetEnvironmentVariableW(platform::to_wide(name).c_str(), platform::to_wide(value).c_str());
}

}  // namespace korvane::log
