// The argument path of one create_website call: reading the record from its `arguments` and
// building its bridge parameters. The copy of the arguments object is measured on its own,
// since every iteration needs a fresh one to consume.
#include <benchmark/benchmark.h>

#include "json/reader.hpp"
#include "schema/json_schema.hpp"
#include "schema/parameters.hpp"
#include "schema/record_reader.hpp"

namespace {

using namespace korvane;

// Parsed once, on the first call. The reference is const, so callers cannot use up the shared
// object and have to copy it. "note" makes the reader deal with a key it does not know.
const json::Object& create_website_arguments() {
  static const json::Object arguments =
      json::read_value(
          R"({"name":"shop","domains":["shop.test","www.shop.test"],"root_path":"C:/sites/shop/public",)"
          R"("server":"nginx","php_version":"8.3","ssl":true,"rewrite":"laravel","note":"unknown key"})")
          .value()
          .as_object();
  return arguments;
}

// The baseline for the benchmarks below that start from these arguments: their timed loops include
// such a copy, so subtract this time to get the cost of the reading itself.
void copy_arguments(benchmark::State& state) {
  for (auto _ : state) {
    json::Object arguments = create_website_arguments();
    benchmark::DoNotOptimize(arguments);
  }
}
BENCHMARK(copy_arguments);

void read_create_website(benchmark::State& state) {
  for (auto _ : state) {
    auto record = schema::read_record<schema::WebsiteCreateArgs>(create_website_arguments());
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(read_create_website);

// Repeats the work of read_create_website and adds one step, so the difference between the two
// times is the cost of building the parameters.
void read_create_website_and_parameters(benchmark::State& state) {
  for (auto _ : state) {
    auto record = schema::read_record<schema::WebsiteCreateArgs>(create_website_arguments());
    json::Object parameters = schema::bridge_parameters(*record);
    benchmark::DoNotOptimize(parameters);
  }
}
BENCHMARK(read_create_website_and_parameters);

void refuse_create_website(benchmark::State& state) {
  json::Object arguments = create_website_arguments();
  // Replaces the boolean true with the number 1, so the reader meets a value of another type. This
  // is done once, outside the timed loop.
  arguments.insert_or_assign("ssl", 1);
  for (auto _ : state) {
    auto record = schema::read_record<schema::WebsiteCreateArgs>(arguments);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(refuse_create_website);

// Takes no arguments object, so there is no copy to subtract here; the schema is requested anew in
// each iteration.
void input_schema_create_website(benchmark::State& state) {
  for (auto _ : state) {
    json::Object schema = schema::input_schema<schema::WebsiteCreateArgs>();
    benchmark::DoNotOptimize(schema);
  }
}
BENCHMARK(input_schema_create_website);

}  // namespace
