// Reading and compact writing of a few MB of mixed JSON, beside nlohmann::json on the same
// bytes as a baseline.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "json/reader.hpp"
#include "json/writer.hpp"

namespace {

using korvane::json::Array;
using korvane::json::Object;
using korvane::json::Value;

// Joins one to eight pieces, repeats allowed. Besides plain ASCII, the pieces hold UTF-8 sequences
// of two, three and four bytes, and quotes, backslashes, line feeds and tabs, which JSON must
// escape.
std::string random_text(std::mt19937_64& rng) {
  static const char* const pieces[] = {
      "service", " ",     "caf\xc3\xa9",    "\xe6\x97\xa5\xe6\x9c\xac", "\"quoted\"", "back\\slash",
      "line\n",  "tab\t", "C:/Korvane/www", "\xf0\x9f\x98\x80",         "php-8.3",    "_"};
  std::string s;
  const int n = static_cast<int>(rng() % 8) + 1;
  for (int i = 0; i < n; ++i)
    s += pieces[rng() % std::size(pieces)];
  return s;
}

// `depth` bounds the recursion. A record at depth 2 has up to two children, each of those up to
// two more, and depth 0 gets no "children" member at all, so one top-level record holds at most 1
// + 2 + 4 = 7 records.
Value random_record(std::mt19937_64& rng, int depth) {
  Object o;
  o.insert_or_assign("id", Value(static_cast<std::uint64_t>(rng() % 1'000'000)));
  o.insert_or_assign("name", Value(random_text(rng)));
  // The final -1 keeps zero out: draws of 0 to 99,999 become -1 to -100,000, so the number is
  // negative every time.
  o.insert_or_assign("offset", Value(-static_cast<std::int64_t>(rng() % 100'000) - 1));
  // Dividing by 97 gives long fractions unless the draw is a multiple of 97: 97 gives 1.0, but 1
  // gives 0.0103...
  o.insert_or_assign("load", Value(static_cast<double>(rng() % 10'000) / 97.0));
  // The whole 64-bit draw is kept, so values above the signed 64-bit maximum occur too.
  o.insert_or_assign("big", Value(static_cast<std::uint64_t>(rng())));
  o.insert_or_assign("enabled", Value(rng() % 2 == 0));
  o.insert_or_assign("note", rng() % 3 == 0 ? Value(nullptr) : Value(random_text(rng)));
  Array tags;
  for (int i = 0, n = static_cast<int>(rng() % 5); i < n; ++i)
    tags.emplace_back(random_text(rng));
  o.insert_or_assign("tags", Value(std::move(tags)));
  if (depth > 0) {
    Array children;
    for (int i = 0, n = static_cast<int>(rng() % 3); i < n; ++i) {
      children.push_back(random_record(rng, depth - 1));
    }
    o.insert_or_assign("children", Value(std::move(children)));
  }
  return Value(std::move(o));
}

// Built on the first call and shared by all four benchmarks. The fixed seed makes the records the
// same in each run.
const std::string& document() {
  static const std::string text = [] {
    std::mt19937_64 rng(42);
    Array records;
    std::string out;
    while (true) {
      records.push_back(random_record(rng, 2));
      // Measuring the size means writing out all records so far, so it is done only once per 256
      // of them.
      if (records.size() % 256 == 0) {
        out = korvane::json::to_compact(Value(records));
        if (out.size() > 4'000'000)
          break;
      }
    }
    return out;
  }();
  return text;
}

// The text is fetched before the timed loop, so building it is not measured. Each parsed value
// dies at the end of its iteration, so freeing it is.
void BM_KorvaneRead(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto v = korvane::json::read_value(text);
    if (!v)
      state.SkipWithError("read failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Parsing happens once, ahead of the loop; only the writing is timed.
void BM_KorvaneWriteCompact(benchmark::State& state) {
  const std::string& text = document();
  const Value value = *korvane::json::read_value(text);
  for (auto _ : state) {
    std::string out = korvane::json::to_compact(value);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_NlohmannDump(benchmark::State& state) {
  const std::string& text = document();
  const nlohmann::json value = nlohmann::json::parse(text);
  for (auto _ : state) {
    std::string out = value.dump();
    benchmark::DoNotOptimize(out);
  }
  // Counts the shared text's size, not the length of dump()'s own output, so both writers' rates
  // rest on the same byte count.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_KorvaneRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KorvaneWriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NlohmannDump)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
