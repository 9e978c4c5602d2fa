/*
 * Compares generated input schemas with hand-written fixture files and checks how enumerations are
 * shared. The first test walks the types in AllRecords and finds each file by the record's name,
 * so a record added there needs a fixture as well. The second describes several records through
 * one SchemaContext, which collects the enumeration definitions.
 */
#include "schema/json_schema.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <tuple>

#include "json/writer.hpp"

namespace korvane::schema {
namespace {

// The expected schema texts, written by hand, one file per record.
std::string fixture(std::string_view record_name) {
  const std::string path =
      std::string(KORVANE_SCHEMA_FIXTURES) + "/" + std::string(record_name) + ".json";
  std::ifstream file(path, std::ios::binary);
  // ASSERT_TRUE would not compile in a function that returns a value, so a missing file is
  // reported and an empty text returned.
  EXPECT_TRUE(file) << path;
  std::ostringstream text;
  text << file.rdbuf();
  std::string content = text.str();
  if (!content.empty() && content.back() == '\n')
    content.pop_back();
  return content;
}

TEST(InputSchemas, MatchTheExpectedTextOfEveryRecord) {
  // The default-built records only carry their types into the lambda, where decltype recovers
  // them.
  std::apply(
      [](auto... record) {
        auto check = [](auto r) {
          using Record = decltype(r);
          const std::string_view name = RecordInfo<Record>::name;
          EXPECT_EQ(json::to_indented(input_schema<Record>()), fixture(name)) << name;
        };
        (check(record), ...);
      },
      AllRecords{});
}

TEST(InputSchemas, EnumerationsAreDefinedOnceAndReferred) {
  EXPECT_EQ(definition_key<LogKind>(), "LogKind");
  EXPECT_EQ(definition_key<ReissueScope>(), "ReissueScope");

  SchemaContext context;
  const json::Object logs = describe_schema<LogsArgs>(context);
  EXPECT_FALSE(logs.contains("title"));
  EXPECT_FALSE(logs.contains("$schema"));
  ASSERT_EQ(context.definitions.size(), 1u);
  EXPECT_EQ(json::to_compact(*context.definitions.find("LogKind")),
            json::to_compact(describe_schema<LogKind>(context)));

  // A second record in the same context adds its own enumeration beside the first.
  (void)describe_schema<ReissueCertificatesArgs>(context);
  (void)describe_schema<LogsArgs>(context);
  // LogsArgs went through this context twice, yet its enumeration is stored once.
  EXPECT_EQ(context.definitions.size(), 2u);
}

}  // namespace
}  // namespace korvane::schema
