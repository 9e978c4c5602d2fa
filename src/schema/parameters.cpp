#include "schema/parameters.hpp"

namespace korvane::schema {

std::string bridge_key(std::string_view wire_key) {
  std::string key;
  key.reserve(wire_key.size());
  bool upper = false;
  for (char c : wire_key) {
    if (c == '_') {
      upper = true;
      continue;
    }
    key += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return key;
}

json::Value parameter_value(const StringList& texts) {
  json::Array elements;
  elements.reserve(texts.size());
  for (const std::string& text : texts)
    elements.emplace_back(text);
  return elements;
}

}  // namespace korvane::schema
