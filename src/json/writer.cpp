#include "json/writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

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

// Writes into a std::string through a raw cursor: room is made in large steps, without filling
// it, and the string is cut to the written length when the writer is done.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out) {
    const std::size_t used = out_.size();
    grow(std::max<std::size_t>(used + 256, out_.capacity()));
    p_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { out_.resize(static_cast<std::size_t>(p_ - out_.data())); }

  // Makes room for `n` more bytes.
  void reserve(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) >= n)
      return;
    const std::size_t used = static_cast<std::size_t>(p_ - out_.data());
    grow(std::max(out_.size() * 2, used + n));
    p_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }
  void put(char c) {
    reserve(1);
    *p_++ = c;
  }
  void put(const char* s, std::size_t n) {
    reserve(n);
    std::memcpy(p_, s, n);
    p_ += n;
  }
  void put(std::string_view s) { put(s.data(), s.size()); }
  // The caller reserved the room.
  void put_unchecked(char c) { *p_++ = c; }
  // Direct writing: take the cursor into a local (bytes written through a char pointer could
  // alias the member, so the member is not used in loops), then hand it back.
  [[nodiscard]] char* cursor() const { return p_; }
  void advance_to(char* p) { p_ = p; }

 private:
  // Makes the string `size` long; what lies past its old end is written before it is kept.
  void grow(std::size_t size) {
    out_.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
  }

  std::string& out_;
  char* p_;
  char* end_;
};

template <typename T>
void put_integer(T n, Sink& sink) {
  sink.reserve(24);
  char* const p = sink.cursor();
  sink.advance_to(std::to_chars(p, p + 24, n).ptr);
}

// Whether any of eight bytes is a control character, a quote or a backslash (may also answer
// yes for a byte next to one; never no when there is one).
inline bool needs_escape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t quote = w ^ (kOnes * '"');
  const std::uint64_t slash = w ^ (kOnes * '\\');
  return ((((w - kOnes * 0x20) | (quote - kOnes) | (slash - kOnes)) & ~w) & kHigh) != 0;
}

// Writes one byte of a string with its escape, if it needs one; room for six bytes is there.
inline char* put_string_byte(unsigned char c, char* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char e = kEscape[c];
  if (e == 0) {
    *out = static_cast<char>(c);
    return out + 1;
  }
  if (e != 'u') {
    out[0] = '\\';
    out[1] = e;
    return out + 2;
  }
  const char esc[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  std::memcpy(out, esc, sizeof esc);
  return out + sizeof esc;
}

void put_string(std::string_view text, Sink& sink) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  if (text.size() <= 64) {
    // Short strings (most keys and values) are copied straight, with room for the worst case:
    // eight bytes at a time while none needs an escape, else byte by byte.
    sink.reserve(6 * text.size() + 2);
    char* out = sink.cursor();
    *out++ = '"';
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (needs_escape(w)) {
        for (int i = 0; i < 8; ++i)
          out = put_string_byte(p[i], out);
      } else {
        std::memcpy(out, p, 8);
        out += 8;
      }
      p += 8;
    }
    for (; p < end; ++p)
      out = put_string_byte(*p, out);
    *out++ = '"';
    sink.advance_to(out);
    return;
  }
  // Long strings go in runs between the bytes that need an escape.
  const auto* run = p;
  sink.reserve(text.size() + 2);
  sink.put_unchecked('"');
  for (;;) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (needs_escape(w))
        break;
      p += 8;
    }
    while (p < end && kEscape[*p] == 0)
      ++p;
    if (p == end)
      break;
    sink.put(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    sink.reserve(6);
    sink.advance_to(put_string_byte(*p, sink.cursor()));
    run = ++p;
  }
  sink.put(reinterpret_cast<const char*>(run), static_cast<std::size_t>(end - run));
  sink.put('"');
}

void put_double(double d, Sink& sink) {
  if (!std::isfinite(d)) {
    sink.put("null", 4);
    return;
  }
  sink.reserve(40);
  char* out = sink.cursor();
  if (std::signbit(d)) {
    *out++ = '-';
    d = -d;
  }
  if (d == 0) {
    std::memcpy(out, "0.0", 3);
    sink.advance_to(out + 3);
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
  if (p < r.ptr) {
    ++p;
    const bool negative_exponent = *p == '-';
    if (*p == '-' || *p == '+')
      ++p;
    for (; p < r.ptr; ++p)
      exponent = exponent * 10 + (*p - '0');
    if (negative_exponent)
      exponent = -exponent;
  }
  auto copy = [&](const char* from, int n) {
    std::memcpy(out, from, static_cast<std::size_t>(n));
    out += n;
  };
  if (exponent >= 0 && exponent <= 15) {
    if (count <= exponent + 1) {
      copy(digits, count);
      for (int i = count; i < exponent + 1; ++i)
        *out++ = '0';
      copy(".0", 2);
    } else {
      copy(digits, exponent + 1);
      *out++ = '.';
      copy(digits + exponent + 1, count - exponent - 1);
    }
  } else if (exponent < 0 && exponent >= -5) {
    copy("0.", 2);
    for (int i = 0; i < -exponent - 1; ++i)
      *out++ = '0';
    copy(digits, count);
  } else {
    *out++ = digits[0];
    if (count > 1) {
      *out++ = '.';
      copy(digits + 1, count - 1);
    }
    *out++ = 'e';
    *out++ = exponent < 0 ? '-' : '+';
    out = std::to_chars(out, out + 8, exponent < 0 ? -exponent : exponent).ptr;
  }
  sink.advance_to(out);
}

void put_scalar(const Value& v, Sink& sink) {
  switch (v.kind()) {
    case Value::Kind::Null:
      sink.put("null", 4);
      return;
    case Value::Kind::Boolean:
      v.as_bool() ? sink.put("true", 4) : sink.put("false", 5);
      return;
    case Value::Kind::Unsigned:
      put_integer(v.as_unsigned(), sink);
      return;
    case Value::Kind::Negative:
      put_integer(v.as_negative(), sink);
      return;
    case Value::Kind::Double:
      put_double(v.as_double(), sink);
      return;
    case Value::Kind::String:
      put_string(v.as_string(), sink);
      return;
    case Value::Kind::Array:
    case Value::Kind::Object:
      return;
  }
}

void put_compact(const Value& value, Sink& sink) {
  switch (value.kind()) {
    case Value::Kind::Array: {
      sink.put('[');
      bool first = true;
      for (const Value& element : value.as_array()) {
        if (!first)
          sink.put(',');
        first = false;
        put_compact(element, sink);
      }
      sink.put(']');
      return;
    }
    case Value::Kind::Object: {
      sink.put('{');
      bool first = true;
      for (const Member& m : value.as_object()) {
        if (!first)
          sink.put(',');
        first = false;
        put_string(m.key, sink);
        sink.put(':');
        put_compact(m.value, sink);
      }
      sink.put('}');
      return;
    }
    default:
      put_scalar(value, sink);
      return;
  }
}

void put_indented(const Value& v, std::size_t depth, Sink& sink) {
  auto line_break = [&](std::size_t level) {
    sink.reserve(1 + 2 * level);
    char* const out = sink.cursor();
    *out = '\n';
    std::memset(out + 1, ' ', 2 * level);
    sink.advance_to(out + 1 + 2 * level);
  };
  if (const Array* a = v.if_array()) {
    if (a->empty()) {
      sink.put("[]", 2);
      return;
    }
    sink.put('[');
    bool first = true;
    for (const Value& element : *a) {
      if (!first)
        sink.put(',');
      first = false;
      line_break(depth + 1);
      put_indented(element, depth + 1, sink);
    }
    line_break(depth);
    sink.put(']');
    return;
  }
  if (const Object* o = v.if_object()) {
    if (o->empty()) {
      sink.put("{}", 2);
      return;
    }
    sink.put('{');
    bool first = true;
    for (const Member& m : *o) {
      if (!first)
        sink.put(',');
      first = false;
      line_break(depth + 1);
      put_string(m.key, sink);
      sink.put(": ", 2);
      put_indented(m.value, depth + 1, sink);
    }
    line_break(depth);
    sink.put('}');
    return;
  }
  put_scalar(v, sink);
}

}  // namespace

void write_string(std::string_view text, std::string& out) {
  Sink sink(out);
  put_string(text, sink);
}

void write_double(double d, std::string& out) {
  Sink sink(out);
  put_double(d, sink);
}

void write_compact(const Value& value, std::string& out) {
  Sink sink(out);
  put_compact(value, sink);
}

std::string to_compact(const Value& value) {
  std::string out;
  write_compact(value, out);
  return out;
}

std::string to_indented(const Value& value) {
  std::string out;
  {
    Sink sink(out);
    put_indented(value, 0, sink);
  }
  return out;
}

}  // namespace korvane::json
