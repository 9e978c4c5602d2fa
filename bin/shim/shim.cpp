/*
 * Carries one call from the received arguments to an exit status. The script path and the kept
 * arguments feed two builders: one makes the list that is logged, the other the command line,
 * which can be refused; both results are handed to platform::run. Logging happens only in debug
 * mode and is set up before the first step that can end the run early. Whatever stops the shim
 * itself ends in 1, and a finished child's exit code is passed through.
 */
#include "shim.hpp"

#include <optional>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "command_line.hpp"
#include "local_time.hpp"
#include "platform.hpp"
#include "script_path.hpp"

namespace korvane::shim {

namespace {

constexpr NativeStringView kLogName = SHIM_TEXT("korvane-debug.log");
constexpr NativeStringView kInterpreter = SHIM_TEXT("cmd.exe");

// Writes whole lines with a local date and time prefix: to the debug log once it is open,
// to standard error until then.
class LineLogger {
 public:
  void use(platform::AppendFile file) { file_ = file; }
  [[nodiscard]] bool to_file() const { return file_.has_value(); }

  // Takes the time of the write; the other form lets several lines share one time.
  void write(std::string_view text) const { write(platform::local_now(), text); }
  void write(const LocalTime& time, std::string_view text) const {
    // The line is put together first so that it goes out in a single write call.
    std::string line = line_prefix(time);
    line += text;
    line += '\n';
    if (file_)
      platform::write(*file_, line);
    else
      platform::write_standard_error(line);
  }

 private:
  std::optional<platform::AppendFile> file_;
};

// "[a b c]": the arguments as they are, separated by single spaces.
std::string bracketed(std::span<const NativeString> list) {
  // Nothing is quoted, so "a b" and "c" read [a b c], the same as three arguments; an empty list
  // gives [].
  std::string text = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0)
      text += ' ';
    text += to_utf8(list[i]);
  }
  text += ']';
  return text;
}

NativeString join(NativeStringView folder, NativeStringView name) {
  NativeString path(folder);
  if (!path.empty() && path.back() != platform::kPathSeparator && path.back() != '/')
    path += platform::kPathSeparator;
  path += name;
  return path;
}

}  // namespace

std::uint32_t run(std::span<const NativeString> argv) {
  // The program name is skipped; an empty list is passed on as it is, since subspan(1) of it would
  // be undefined.
  const Arguments arguments = read_arguments(argv.empty() ? argv : argv.subspan(1));
  const bool debug = arguments.debug;
  // Read once, so the PATH in the log is the one that is searched.
  const NativeString search_path = platform::search_path();

  LineLogger log;
  if (debug) {
    const NativeString folder = platform::current_folder().value_or(SHIM_TEXT("."));
    // Without the log file the start lines are left out silently; later lines go to
    // standard error.
    if (const auto file = platform::open_append(join(folder, kLogName))) {
      log.use(*file);
      const LocalTime now = platform::local_now();
      log.write(now, "=== korvane shim debug run [" + rfc3339(now) + "] ===");
      log.write(now, "working folder: " + to_utf8(folder));
      log.write(now, "arguments as received: " + bracketed(argv));
      log.write(now, "PATH: " + to_utf8(search_path));
    }
  }

  const auto executable = platform::executable_path();
  if (!executable) {
    if (debug)
      log.write("FATAL: the shim's own path cannot be determined: " + executable.error());
    return 1;
  }
  const NativeString script = script_path(*executable);
  // A missing interpreter is reported only after the command has been logged, so that line then
  // shows the bare cmd.exe in its place.
  const auto interpreter = platform::find_program(search_path, kInterpreter);
  const auto list = interpreter_arguments<NativeChar>(script, arguments.kept);
  if (debug)
    log.write("command to run: " + to_utf8(interpreter.value_or(NativeString(kInterpreter))) + " " +
              bracketed(list));

  // For failures of the shim itself; a child's nonzero code takes its own path below so that it is
  // not flattened to 1.
  const auto failed = [&](const std::string& text) -> std::uint32_t {
    if (debug)
      log.write("run error: " + text);
    return 1;
  };
  if (!interpreter)
    return failed("cmd.exe was not found in any folder of PATH");

  const auto command_line = interpreter_command_line<NativeChar>(script, arguments.kept);
  if (!command_line) {
    const std::string message = describe(command_line.error()) + "; nothing was run";
    // The refusal is always shown, once: by the error line when that goes to standard error.
    if (!debug || log.to_file())
      platform::write_standard_error("shim: " + message + "\n");
    return failed(message);
  }

  const auto end = platform::run({*interpreter, list, *command_line});
  if (!end)
    return failed(end.error());
  if (end->exit_code != 0) {
    if (debug)
      log.write("run error: " + end->text);
    return end->exit_code;
  }
  if (debug)
    log.write("=== debug run ended successfully ===");
  return 0;
}

}  // namespace korvane::shim
