// fake_korvane_app: the fake Korvane application as a program, served beside a real
// korvane_mcp in end-to-end tests (natively and under Wine).
//
//   fake_korvane_app SCRIPT.json
//
// SCRIPT.json holds the options of support/fake_korvane.hpp as options_json writes them:
//   {"endpoint":"\\\\.\\pipe\\NAME", "instances":4, "token":"...", "result":"{...}",
//    "scripts":[[STEP,...],...], "default":[STEP,...], "token_file":"PATH"}
// where a STEP is one of {"read":true}, {"read":"LINE\n"}, {"authenticate":"TOKEN"},
// {"send":"TEXT","repeat":N}, {"send_hex":"0aff","repeat":N}, {"delay_ms":N}, {"close":true}.
// Only "endpoint" is required. The token file, when named, is written before serving.
//
// It serves until it is killed or its standard input ends (exit status 0), and reports on
// standard output, one JSON object per line:
//   {"event":"ready"}                                  the pipe takes connections
//   {"connection":N,"event":"opened"}                  connection N (from 0) came
//   {"connection":N,"line":"..."}                      it received this line (line feed kept);
//   {"connection":N,"line_hex":"..."}                  the same for bytes that are not UTF-8
//   {"connection":N,"event":"closed"}                  connection N ended
//   {"connection":N,"problem":"..."}, {"problem":"..."}  something went against the script
// A bad command line or script, or a pipe it cannot serve: a message on standard error and
// exit status 2 or 1.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>

#include "support/fake_korvane.hpp"

namespace {

std::mutex output_mutex;

void report(std::string_view text) {
  const std::string line = std::string(text) + "\n";
  std::lock_guard lock(output_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: fake_korvane_app SCRIPT.json\n", stderr);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "fake_korvane_app: cannot read %s\n", argv[1]);
    return 2;
  }
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  auto options = korvane::test::options_from_json(text);
  if (!options) {
    std::fprintf(stderr, "fake_korvane_app: %s: %s\n", argv[1], options.error().c_str());
    return 2;
  }
  options->on_event = [](const korvane::test::FakeEvent& event) {
    report(korvane::test::report_of(event));
  };
  try {
    korvane::test::FakeKorvane fake(*std::move(options));
    report(korvane::test::ready_report);
    while (std::fgetc(stdin) != EOF) {
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fake_korvane_app: %s\n", e.what());
    return 1;
  }
  return 0;
}
