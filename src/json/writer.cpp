#include "json/writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace korvane::json {
namespace {

// For each byte: 0 when it is written as it is, otherwise the letter of its escape
// ('u' for \u00XX).
constexpr auto kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0; c < 0x20; ++c)
    t[c] = 'u';
  t['\b'] = 'b';
  t['\t'] = 't';
  t['\n'] = 'n';
  t['\f'] = 'f';
  t['\r'] = 'r';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}();

template <typename T>
void write_integer(T n, std::string& out) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

void write_scalar(const Value& v, std::string& out) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "null";
      return;
    case Value::Kind::Boolean:
      out += v.as_bool() ? "true" : "false";
      return;
    case Value::Kind::Unsigned:
      write_integer(v.as_unsigned(), out);
      return;
    case Value::Kind::Negative:
      write_integer(v.as_negative(), out);
      return;
    case Value::Kind::Double:
      write_double(v.as_double(), out);
      return;
    case Value::Kind::String:
      write_string(v.as_string(), out);
      return;
    case Value::Kind::Array:
    case Value::Kind::Object:
      return;
  }
}

void write_indented(const Value& v, std::size_t depth, std::string& out) {
  auto line_break = [&](std::size_t level) {
    out.push_back('\n');
    out.append(2 * level, ' ');
  };
  if (const Array* a = v.if_array()) {
    if (a->empty()) {
      out += "[]";
      return;
    }
    out.push_back('[');
    bool first = true;
    for (const Value& element : *a) {
      if (!first)
        out.push_back(',');
      first = false;
      line_break(depth + 1);
      write_indented(element, depth + 1, out);
    }
    line_break(depth);
    out.push_back(']');
    return;
  }
  if (const Object* o = v.if_object()) {
    if (o->empty()) {
      out += "{}";
      return;
    }
    out.push_back('{');
    bool first = true;
    for (const Member& m : *o) {
      if (!first)
        out.push_back(',');
      first = false;
      line_break(depth + 1);
      write_string(m.key, out);
      out += ": ";
      write_indented(m.value, depth + 1, out);
    }
    line_break(depth);
    out.push_back('}');
    return;
  }
  write_scalar(v, out);
}

}  // namespace

void write_string(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const char* run = text.data();
  const char* const end = text.data() + text.size();
  for (const char* p = run; p < end; ++p) {
    const char e = kEscape[static_cast<unsigned char>(*p)];
    if (e == 0)
      continue;
    out.append(run, p);
    run = p + 1;
    if (e == 'u') {
      const auto c = static_cast<unsigned char>(*p);
      const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(esc, sizeof esc);
    } else {
      const char esc[] = {'\\', e};
      out.append(esc, sizeof esc);
    }
  }
  out.append(run, end);
  out.push_back('"');
}

void write_double(double d, std::string& out) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (std::signbit(d)) {
    out.push_back('-');
    d = -d;
  }
  if (d == 0) {
    out += "0.0";
    return;
  }
  // The shortest round-trip digits come in scientific form: "d[.ddd]e[+-]XX".
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  char digits[20];
  int count = 0;
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.')
      digits[count++] = *p;
  }
  int exponent = 0;
  bool negative_exponent = false;
  if (p < r.ptr) {
    ++p;
    negative_exponent = *p == '-';
    if (*p == '-' || *p == '+')
      ++p;
    for (; p < r.ptr; ++p)
      exponent = exponent * 10 + (*p - '0');
    if (negative_exponent)
      exponent = -exponent;
  }

  if (exponent >= 0 && exponent <= 15) {
    if (count <= exponent + 1) {
      out.append(digits, static_cast<std::size_t>(count));
      out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
      out += ".0";
    } else {
      out.append(digits, static_cast<std::size_t>(exponent + 1));
      out.push_back('.');
      out.append(digits + exponent + 1, static_cast<std::size_t>(count - exponent - 1));
    }
  } else if (exponent < 0 && exponent >= -5) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, static_cast<std::size_t>(count));
  } else {
    out.push_back(digits[0]);
    if (count > 1) {
      out.push_back('.');
      out.append(digits + 1, static_cast<std::size_t>(count - 1));
    }
    out.push_back('e');
    out.push_back(exponent < 0 ? '-' : '+');
    write_integer(exponent < 0 ? -exponent : exponent, out);
  }
}

void write_compact(const Value& value, std::string& out) {
  if (const Array* a = value.if_array()) {
    out.push_back('[');
    bool first = true;
    for (const Value& element : *a) {
      if (!first)
        out.push_back(',');
      first = false;
      write_compact(element, out);
    }
    out.push_back(']');
    return;
  }
  if (const Object* o = value.if_object()) {
    out.push_back('{');
    bool first = true;
    for (const Member& m : *o) {
      if (!first)
        out.push_back(',');
      first = false;
      write_string(m.key, out);
      out.push_back(':');
      write_compact(m.value, out);
    }
    out.push_back('}');
    return;
  }
  write_scalar(value, out);
}

std::string to_compact(const Value& value) {
  std::string out;
  write_compact(value, out);
  return out;
}

std::string to_indented(const Value& value) {
  std::string out;
  write_indented(value, 0, out);
  return out;
}

}  // namespace korvane::json
