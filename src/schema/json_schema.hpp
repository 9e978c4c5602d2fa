// JSON Schemas (draft 2020-12) of the argument records, built from their field tables: the
// input schema that the tool catalogue shows for each tool. Enumerations are stored once under
// "$defs" and referred to; optional fields admit null; every object sorts its keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "json/value.hpp"
#include "schema/fields.hpp"

namespace korvane::schema {

inline constexpr std::string_view meta_schema_uri = "https://json-schema.org/draft/2020-12/schema";

// The state of one schema generation: the definitions collected so far.
struct SchemaContext {
  static constexpr std::string_view definitions_path = "/$defs";
  json::Object definitions;
};

// The key under which an enumeration's schema is stored in "$defs": its type name.
template <Enumeration E>
[[nodiscard]] constexpr std::string_view definition_key() {
  return EnumInfo<E>::name;
}

// {"description": ..., "oneOf": [{"const": name, "description": ..., "type": "string"}, ...]}
template <Enumeration E>
[[nodiscard]] json::Object describe_schema(SchemaContext&) {
  json::Array one_of;
  for (const auto& member : EnumInfo<E>::members) {
    one_of.push_back(json::Object{
        {"const", member.name}, {"description", member.description}, {"type", "string"}});
  }
  return json::Object{{"description", EnumInfo<E>::description}, {"oneOf", std::move(one_of)}};
}

namespace detail {

// The schema of a field's value type, before null is admitted.
template <class T>
json::Object type_schema(SchemaContext& context) {
  if constexpr (std::is_same_v<T, std::string>) {
    return {{"type", "string"}};
  } else if constexpr (std::is_same_v<T, bool>) {
    return {{"type", "boolean"}};
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return {{"format", "uint16"}, {"maximum", 65535}, {"minimum", 0}, {"type", "integer"}};
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return {{"format", "uint32"}, {"minimum", 0}, {"type", "integer"}};
  } else if constexpr (std::is_same_v<T, StringList>) {
    return {{"items", json::Object{{"type", "string"}}}, {"type", "array"}};
  } else {
    static_assert(Enumeration<T>, "no schema for this field type");
    constexpr std::string_view key = definition_key<T>();
    if (!context.definitions.contains(key)) {
      context.definitions.insert_or_assign(std::string(key), describe_schema<T>(context));
    }
    std::string reference = "#";
    reference += SchemaContext::definitions_path;
    reference += '/';
    reference += key;
    return {{"$ref", std::move(reference)}};
  }
}

// A "type" string becomes [type, "null"]; a reference becomes anyOf [reference, null].
void admit_null(json::Object& schema);

template <class Record, class M>
void describe_field(const Field<Record, M>& field, SchemaContext& context, json::Object& properties,
                    json::Array& required) {
  json::Object schema = type_schema<ValueType<M>>(context);
  if (field.presence == Presence::optional)
    admit_null(schema);
  schema.insert_or_assign("description", field.description);
  if (field.presence == Presence::with_default) {
    if constexpr (std::is_same_v<M, bool>) {
      schema.insert_or_assign("default", field.default_flag);
    } else {
      schema.insert_or_assign("default", field.default_text);
    }
  } else if (field.shows_null_default) {
    schema.insert_or_assign("default", nullptr);
  }
  properties.insert_or_assign(std::string(field.key), std::move(schema));
  if (field.presence == Presence::required)
    required.push_back(field.key);
}

// Adds "title", "$schema" and, when there are definitions, "$defs" to a record's schema.
json::Object finish_input_schema(json::Object schema, std::string_view title,
                                 SchemaContext context);

}  // namespace detail

// A record's schema without the root keys: "description", "properties", "required" (only
// when a field is required) and "type".
template <ArgumentRecord Record>
[[nodiscard]] json::Object describe_schema(SchemaContext& context) {
  json::Object properties;
  json::Array required;
  for_each_field<Record>(
      [&](const auto& field) { detail::describe_field(field, context, properties, required); });
  json::Object schema{{"description", RecordInfo<Record>::description},
                      {"properties", std::move(properties)},
                      {"type", "object"}};
  if (!required.empty())
    schema.insert_or_assign("required", std::move(required));
  return schema;
}

// The whole input schema of a record, made in a fresh context.
template <ArgumentRecord Record>
[[nodiscard]] json::Object input_schema() {
  SchemaContext context;
  json::Object schema = describe_schema<Record>(context);
  return detail::finish_input_schema(std::move(schema), RecordInfo<Record>::name,
                                     std::move(context));
}

}  // namespace korvane::schema
