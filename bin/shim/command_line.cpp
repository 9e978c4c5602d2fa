/*
 * Builds the command handed to the interpreter in two forms from the same constants: a plain list
 * of arguments and one quoted command line. The command line is made in two stages: the script
 * path and all arguments are checked first, and text is put together after nothing has been
 * refused. Each piece then goes through append_quoted or is copied as it stands, as needs_quotes
 * decides. Refusals travel back as a reason and an index, which describe turns into a sentence.
 */
#include "command_line.hpp"

#include <algorithm>

namespace korvane::shim {

namespace {

// Converts one character at a time, which is right for ASCII alone; the constants and literals
// passed in here keep to that.
template <class Char>
std::basic_string<Char> widen(std::string_view ascii) {
  return std::basic_string<Char>(ascii.begin(), ascii.end());
}

constexpr std::string_view kInterpreter = "cmd.exe";
constexpr std::string_view kSwitches[] = {"/e:ON", "/v:OFF", "/C"};
// Written before every % so that the interpreter sees %%cd:~,% in its place (see the header).
constexpr std::string_view kPercentGuard = "%%cd:~,";

template <class Char>
bool is_line_break(Char c) {
  return c == Char('\n') || c == Char('\r');
}

// Characters that change the meaning of a command line outside double quotes, or that the
// interpreter splits a script's arguments at.
template <class Char>
bool needs_quotes(Char c) {
  constexpr std::string_view kSpecial = " \t&|<>^()%!\",;=";
  // Plain char may be signed, so a UTF-8 byte such as 0xC3 would be negative and pass for a
  // control character; unsigned it is 195 and needs no quotes.
  const auto code = static_cast<std::make_unsigned_t<Char>>(c);
  if (code < 0x20 || code == 0x7F)
    return true;
  if constexpr (sizeof(Char) > 1) {
    if (code >= 0x80 && code <= 0x9F)  // C1 control characters
      return true;
  }
  // The range test comes before the narrowing cast: U+0122 cut to eight bits would be 0x22, a
  // double quote.
  return code < 0x80 && kSpecial.find(static_cast<char>(code)) != std::string_view::npos;
}

template <class Char>
std::expected<void, ArgumentRefusal::Reason> check(std::basic_string_view<Char> text) {
  for (const Char c : text) {
    if (c == Char(0))
      return std::unexpected(ArgumentRefusal::Reason::nul);
    if (is_line_break(c))
      return std::unexpected(ArgumentRefusal::Reason::line_break);
  }
  return {};
}

// Appends `text` inside double quotes.
template <class Char>
void append_quoted(std::basic_string<Char>& out, std::basic_string_view<Char> text) {
  out += Char('"');
  // Length of the run of backslashes just before the current character. They are copied at once
  // and doubled later if a double quote turns out to follow.
  std::size_t backslashes = 0;
  for (const Char c : text) {
    if (c == Char('\\')) {
      ++backslashes;
    } else {
      // Repeats the pending backslashes and the quote itself; the shared append below adds the
      // second quote. So a\"b becomes "a\\""b".
      if (c == Char('"')) {
        out.append(backslashes, Char('\\'));
        out += Char('"');
      } else if (c == Char('%')) {
        // The guard goes in front and the % itself follows below, so %PATH% becomes
        // %%cd:~,%PATH%%cd:~,% inside the quotes.
        out += widen<Char>(kPercentGuard);
      }
      backslashes = 0;
    }
    out += c;
  }
  out.append(backslashes, Char('\\'));
  out += Char('"');
}

}  // namespace

std::string describe(const ArgumentRefusal& refusal) {
  const std::string what = refusal.index == 0
                               ? std::string("the script path")
                               : "argument " + std::to_string(refusal.index) + " for the script";
  switch (refusal.reason) {
    case ArgumentRefusal::Reason::line_break:
      return what + " holds a line break, where cmd.exe would end the command";
    case ArgumentRefusal::Reason::nul:
      return what + " holds a NUL character, which no command line can carry";
    case ArgumentRefusal::Reason::quote_in_script_path:
      return what + " holds a double quote, which cmd.exe cannot run a script from";
  }
  // Reached only by a value outside the enumerators; the switch has no default.
  return what + " cannot be passed to cmd.exe";
}

// Neither checks nor quotes its input; refusals come from interpreter_command_line alone.
template <class Char>
std::vector<std::basic_string<Char>> interpreter_arguments(
    std::basic_string_view<Char> script, std::span<const std::basic_string<Char>> arguments) {
  std::vector<std::basic_string<Char>> list;
  // The five extra places are the interpreter, its three switches and the script path.
  list.reserve(arguments.size() + 5);
  list.push_back(widen<Char>(kInterpreter));
  for (const std::string_view s : kSwitches)
    list.push_back(widen<Char>(s));
  list.emplace_back(script);
  list.insert(list.end(), arguments.begin(), arguments.end());
  return list;
}

template <class Char>
std::expected<std::basic_string<Char>, ArgumentRefusal> interpreter_command_line(
    std::basic_string_view<Char> script, std::span<const std::basic_string<Char>> arguments) {
  using Reason = ArgumentRefusal::Reason;
  // The script is checked before the arguments and those from left to right, so the first offender
  // is the one reported.
  if (auto ok = check(script); !ok)
    return std::unexpected(ArgumentRefusal{ok.error(), 0});
  if (script.find(Char('"')) != script.npos)
    return std::unexpected(ArgumentRefusal{Reason::quote_in_script_path, 0});
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Index 0 belongs to the script, so arguments count from 1.
    if (auto ok = check(std::basic_string_view<Char>(arguments[i])); !ok)
      return std::unexpected(ArgumentRefusal{ok.error(), i + 1});
  }

  std::basic_string<Char> line = widen<Char>(kInterpreter);
  for (const std::string_view s : kSwitches) {
    line += Char(' ');
    line += widen<Char>(s);
  }
  // Opens the outer pair of quotes, closed after the last argument. Script C:\a.cmd with the
  // argument x y gives /C ""C:\a.cmd" "x y"".
  line += widen<Char>(" \"");
  append_quoted(line, script);
  for (const auto& argument : arguments) {
    line += Char(' ');
    // An empty argument has no character to test but still needs its quotes, or it would vanish
    // and the later ones would move up one place.
    if (argument.empty() || std::any_of(argument.begin(), argument.end(), needs_quotes<Char>))
      append_quoted(line, std::basic_string_view<Char>(argument));
    else
      line += argument;
  }
  line += Char('"');
  return line;
}

// The template bodies are in this source file, so other files can link only against the character
// types instantiated here.
template std::vector<std::string> interpreter_arguments<char>(std::string_view,
                                                              std::span<const std::string>);
template std::vector<std::wstring> interpreter_arguments<wchar_t>(std::wstring_view,
                                                                  std::span<const std::wstring>);
template std::expected<std::string, ArgumentRefusal> interpreter_command_line<char>(
    std::string_view, std::span<const std::string>);
template std::expected<std::wstring, ArgumentRefusal> interpreter_command_line<wchar_t>(
    std::wstring_view, std::span<const std::wstring>);

}  // namespace korvane::shim
