// Helper child of the test-support self-tests. The first argument picks what it does:
//   echo            copies standard input to standard output line by line, then "eof" on stderr
//   exit N          ends with status N
//   args A...       prints each argument between brackets, one per line
//   env NAME...     prints NAME=VALUE, or "NAME unset", one per line
//   cwd             prints its working folder
//   flood N         writes N lines of 100 bytes to standard output and to standard error
//   count           prints the number of bytes read from standard input until its end
//   sleep           sleeps for a minute
//   signal          ends itself with SIGTERM (POSIX only)
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.hpp"

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include "platform/unicode.hpp"
#endif

namespace {

// The arguments as UTF-8, split by the system's own rules on Windows.
std::vector<std::string> arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i)
    out.push_back(korvane::platform::to_utf8(wide[i]));
  LocalFree(wide);
  return out;
#else
  return {argv, argv + argc};
#endif
}

[[noreturn]] void exit_with(unsigned long status) {
  std::cout.flush();
#ifdef _WIN32
  ExitProcess(static_cast<UINT>(status));
#else
  std::exit(static_cast<int>(status));
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const std::vector<std::string> args = arguments(argc, argv);
  const std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "echo") {
    std::string line;
    while (std::getline(std::cin, line))
      std::cout << line << '\n' << std::flush;
    std::cerr << "eof\n";
  } else if (mode == "exit" && args.size() > 2) {
    exit_with(std::stoul(args[2]));
  } else if (mode == "args") {
    for (std::size_t i = 2; i < args.size(); ++i)
      std::cout << '[' << args[i] << "]\n";
  } else if (mode == "env") {
    for (std::size_t i = 2; i < args.size(); ++i) {
      const auto value = korvane::platform::get_env(args[i]);
      std::cout << args[i] << (value ? "=" + *value : " unset") << '\n';
    }
  } else if (mode == "cwd") {
    std::cout << std::filesystem::current_path().string() << '\n';
  } else if (mode == "flood" && args.size() > 2) {
    const std::string line(99, 'x');
    for (unsigned long i = 0, n = std::stoul(args[2]); i < n; ++i) {
      std::cout << line << '\n';
      std::cerr << line << '\n';
    }
  } else if (mode == "count") {
    std::size_t total = 0;
    char chunk[65536];
    while (std::cin.read(chunk, sizeof chunk) || std::cin.gcount() > 0) {
      total += static_cast<std::size_t>(std::cin.gcount());
    }
    std::cout << total << '\n';
  } else if (mode == "sleep") {
    std::this_thread::sleep_for(std::chrono::minutes(1));
  } else if (mode == "signal") {
    std::raise(SIGTERM);
  } else {
    std::cerr << "unknown mode\n";
    return 2;
  }
  std::cout.flush();
  return 0;
}
