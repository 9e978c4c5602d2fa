/*
 * Turns wire keys into camelCase parameter keys and string lists into JSON arrays.
 */
#include "schema/parameters.hpp"

namespace korvane::schema {

std::string bridge_key(std::string_view wire_key) {
  std::string key(wire_key);
  // Compacts in place, as out never passes at. "a__b" gives "a_b" and a trailing underscore stays;
  // detail::bridge_key_less must follow the same rules.
  std::size_t out = 0;
  for (std::size_t at = 0; at < key.size(); ++at) {
    char c = key[at];
    if (c == '_' && at + 1 < key.size()) {
      c = key[++at];
      if (c >= 'a' && c <= 'z')
        c = static_cast<char>(c - 'a' + 'A');
    }
    key[out++] = c;
  }
  key.resize(out);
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
