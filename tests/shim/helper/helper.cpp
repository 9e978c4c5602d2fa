// The test scripts' helper program. Commands:
//   script PATH        prints "script: PATH"
//   args A...          prints each argument as "[A]" on a line of standard output
//   record FILE A...   writes the same lines to FILE instead
//   stdin              copies one line of standard input to standard output as "stdin: LINE"
//   stderr TEXT        prints TEXT on standard error
//   exit N             ends with exit code N (the full 32 bits on Windows)
// On POSIX, started under the name cmd.exe, it stands in for the command interpreter: it
// checks the switches the shim passes, prints "script: PATH" and runs each line of the script
// as one of the commands above, with %* standing for the script's arguments.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using Args = std::vector<std::string>;

[[noreturn]] void end(std::uint32_t code) {
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef _WIN32
  ::ExitProcess(code);
#else
  std::exit(static_cast<int>(code));
#endif
}

void out(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Runs one command; returns false when the command is unknown.
bool command(const Args& words) {
  if (words.empty())
    return true;
  const std::string& name = words[0];
  if (name == "script" && words.size() == 2) {
    out(stdout, "script: " + words[1] + "\n");
  } else if (name == "args") {
    for (std::size_t i = 1; i < words.size(); ++i)
      out(stdout, "[" + words[i] + "]\n");
  } else if (name == "record" && words.size() >= 2) {
    std::ofstream file(words[1], std::ios::binary | std::ios::trunc);
    for (std::size_t i = 2; i < words.size(); ++i)
      file << '[' << words[i] << "]\n";
  } else if (name == "stdin") {
    std::string line;
    std::getline(std::cin, line);
    out(stdout, "stdin: " + line + "\n");
  } else if (name == "stderr") {
    std::string text;
    for (std::size_t i = 1; i < words.size(); ++i)
      text += (i > 1 ? " " : "") + words[i];
    out(stderr, text + "\n");
  } else if (name == "exit" && words.size() == 2) {
    end(static_cast<std::uint32_t>(std::stoull(words[1])));
  } else {
    return false;
  }
  return true;
}

#ifndef _WIN32
int interpret(const Args& argv) {
  if (argv.size() < 5 || argv[1] != "/e:ON" || argv[2] != "/v:OFF" || argv[3] != "/C") {
    out(stderr, "stand-in cmd.exe: unexpected switches\n");
    return 99;
  }
  std::ifstream script(argv[4]);
  if (!script) {
    out(stderr, "'" + argv[4] + "' is not recognized as an internal or external command,\n");
    return 9009 & 0xFF;
  }
  out(stdout, "script: " + argv[4] + "\n");
  std::string line;
  while (std::getline(script, line)) {
    Args words;
    std::istringstream split(line);
    for (std::string word; split >> word;) {
      if (word == "%*")
        words.insert(words.end(), argv.begin() + 5, argv.end());
      else
        words.push_back(word);
    }
    if (!command(words)) {
      out(stderr, "stand-in cmd.exe: unknown command: " + line + "\n");
      return 98;
    }
  }
  return 0;
}
#endif

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** wargv) {
  Args argv;
  for (int i = 0; i < argc; ++i) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, text.data(), size, nullptr, nullptr);
    text.resize(text.size() - 1);
    argv.push_back(text);
  }
#else
int main(int argc, char** raw) {
  const Args argv(raw, raw + argc);
  const std::string program = argv[0];
  if (program.size() >= 7 && program.compare(program.size() - 7, 7, "cmd.exe") == 0)
    return interpret(argv);
#endif
  if (!command(Args(argv.begin() + 1, argv.end()))) {
    out(stderr, "helper: unknown command\n");
    return 97;
  }
  return 0;
}
