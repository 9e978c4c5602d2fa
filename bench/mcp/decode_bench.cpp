// Decoding one line of the MCP connection into its typed message: a typical tools/call, a
// ping and a tools/list, beside nlohmann::json parsing the same bytes into its generic tree as
// a baseline.
//
//   bench_mcp_decode [benchmark options]      time per decode (Google Benchmark)
//   bench_mcp_decode --loop KIND N [--baseline]
//                                             decodes (or, with --baseline, parses) the line
//                                             of KIND (tools_call, ping, tools_list) N times and
//                                             exits; decode_cost.sh counts its instructions
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string_view>

#include "mcp/message.hpp"

namespace {

struct Line {
  const char* kind;
  std::string_view text;
};

constexpr Line kLines[] = {
    {"tools_call",
     R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"list_services","arguments":{}}})"},
    {"ping", R"({"jsonrpc":"2.0","id":8,"method":"ping"})"},
    {"tools_list", R"({"jsonrpc":"2.0","id":9,"method":"tools/list","params":{}})"},
};

const Line* find_line(std::string_view kind) {
  for (const Line& line : kLines) {
    if (kind == line.kind)
      return &line;
  }
  return nullptr;
}

bool decode_once(std::string_view text) {
  auto decoded = korvane::mcp::decode_line(text);
  benchmark::DoNotOptimize(decoded);
  return decoded.has_value();
}

bool parse_once(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  benchmark::DoNotOptimize(value);
  return !value.is_discarded();
}

void BM_Decode(benchmark::State& state, std::string_view text) {
  for (auto _ : state) {
    if (!decode_once(text))
      state.SkipWithError("the line did not decode");
  }
}

void BM_NlohmannParse(benchmark::State& state, std::string_view text) {
  for (auto _ : state) {
    if (!parse_once(text))
      state.SkipWithError("the line did not parse");
  }
}

int run_loop(int argc, char** argv) {
  const Line* line = argc >= 4 ? find_line(argv[2]) : nullptr;
  const long count = argc >= 4 ? std::strtol(argv[3], nullptr, 10) : 0;
  if (line == nullptr || count <= 0) {
    std::cerr << "usage: bench_mcp_decode --loop tools_call|ping|tools_list N [--baseline]\n";
    return 2;
  }
  const bool baseline = argc >= 5 && std::strcmp(argv[4], "--baseline") == 0;
  for (long i = 0; i < count; ++i) {
    if (!(baseline ? parse_once(line->text) : decode_once(line->text)))
      return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--loop") == 0)
    return run_loop(argc, argv);
  for (const Line& line : kLines) {
    benchmark::RegisterBenchmark((std::string("Decode/") + line.kind).c_str(), BM_Decode,
                                 line.text);
    benchmark::RegisterBenchmark((std::string("NlohmannParse/") + line.kind).c_str(),
                                 BM_NlohmannParse, line.text);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
