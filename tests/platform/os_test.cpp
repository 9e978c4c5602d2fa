/*
 * Checks the thin layer over the operating system: error texts, the path of the running program
 * and environment variables. The variable tests run the same steps on both platforms through
 * set_raw and unset, whose text differs: wide strings on Windows, bytes elsewhere. They change the
 * environment of the whole process, so each test uses its own variable name and unsets it at the
 * end.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "platform/environment.hpp"
#include "platform/executable_path.hpp"
#include "platform/os_error.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdlib>
#endif

namespace korvane::platform {
namespace {

TEST(OsErrorText, SystemTextThenCode) {
  for (const int code : {2, 5, 13}) {
    const std::string text = os_error_text(code);
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    ASSERT_GT(text.size(), suffix.size()) << text;
    EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix) << text;
    // Windows system messages end in a line break, which has to be trimmed before the code is
    // appended.
    const char before = text[text.size() - suffix.size() - 1];
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(before))) << text;
  }
#ifndef _WIN32
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
#endif
}

TEST(OsErrorText, LastErrorOfTheCallingThread) {
#ifdef _WIN32
  SetLastError(ERROR_FILE_NOT_FOUND);
#else
  errno = ENOENT;
#endif
  // ENOENT and ERROR_FILE_NOT_FOUND are both 2, so one expected number serves both platforms.
  EXPECT_EQ(last_os_error(), 2);
  EXPECT_EQ(last_os_error_text(), os_error_text(2));
}

TEST(ExecutablePath, NamesThisTestProgram) {
  const auto path = executable_path();
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_TRUE(path->is_absolute()) << path->string();
  EXPECT_TRUE(std::filesystem::is_regular_file(*path)) << path->string();
  EXPECT_EQ(path->stem(), "platform_test");
}

// Sets a variable to raw platform text: bytes natively, UTF-16 units on Windows.
#ifdef _WIN32
void set_raw(const char* name, std::wstring value) {
  // Widens character by character, which is right only for ASCII names.
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  SetEnvironmentVariableW(wide_name.c_str(), value.c_str());
}
void unset(const char* name) {
  const std::wstring wide_name(name, name + std::char_traits<char>::length(name));
  // A null value removes the variable, whereas an empty string would leave it set.
  SetEnvironmentVariableW(wide_name.c_str(), nullptr);
}
const std::wstring kEuro{0x20AC};
// A high surrogate with no low one after it has no UTF-8 form.
const std::wstring kNotUnicode{L'a', static_cast<wchar_t>(0xD800)};
#else
void set_raw(const char* name, const std::string& value) {
  setenv(name, value.c_str(), 1);
}
void unset(const char* name) {
  unsetenv(name);
}
const std::string kEuro = "\xE2\x82\xAC";
// The byte 0xFF occurs nowhere in valid UTF-8.
const std::string kNotUnicode = "a\xFF";
#endif

TEST(GetEnv, DistinguishesUnsetEmptyTextAndInvalidUnicode) {
  const char* name = "KORVANE_PLATFORM_TEST_VARIABLE";
  unset(name);
  EXPECT_EQ(get_env(name), std::unexpected(EnvError::NotPresent));
  set_raw(name, {});
  EXPECT_EQ(get_env(name), "");
  set_raw(name, kEuro);
  EXPECT_EQ(get_env(name), "\xE2\x82\xAC");
  set_raw(name, kNotUnicode);
  EXPECT_EQ(get_env(name), std::unexpected(EnvError::NotUnicode));
  unset(name);
}

TEST(GetEnv, LongValueIsReadWhole) {
  const char* name = "KORVANE_PLATFORM_TEST_LONG";
  const std::string value(20000, 'v');  // Windows keeps at most 32767 characters
  set_raw(name, {value.begin(), value.end()});
  const auto read = get_env(name);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->size(), value.size());
  // Compared inside EXPECT_TRUE so that a failure does not print 20000 characters.
  EXPECT_TRUE(*read == value);
  unset(name);
}

}  // namespace
}  // namespace korvane::platform
