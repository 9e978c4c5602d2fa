/*
 * Completes the schemas that the header's templates build: admit_null widens an optional field's
 * schema to accept null, and finish_input_schema adds the root keys once the fields are described.
 */
#include "schema/json_schema.hpp"

#include <utility>

namespace korvane::schema::detail {

void admit_null(json::Object& schema) {
  if (json::Value* type = schema.find("type"); type && type->is_string()) {
    *type = json::Array{std::move(*type), "null"};
    return;
  }
  if (schema.contains("$ref")) {
    // The reference object moves into the array first, so replacing schema on the next line loses
    // nothing.
    json::Array any_of{std::move(schema), json::Object{{"type", "null"}}};
    schema = json::Object{{"anyOf", std::move(any_of)}};
  }
}

json::Object finish_input_schema(json::Object schema, std::string_view title,
                                 SchemaContext context) {
  if (!schema.contains("title"))
    schema.insert_or_assign("title", title);
  schema.insert_or_assign("$schema", meta_schema_uri);
  if (!context.definitions.empty()) {
    schema.insert_or_assign("$defs", std::move(context.definitions));
  }
  return schema;
}

}  // namespace korvane::schema::detail
