/*
 * Reads JSON text in a forward pass over text_, with pos_ as the cursor, either building Value
 * trees or skipping values after checking their form. parse_value picks a reader by the next byte
 * and is called again from parse_array and parse_object, which ask array_step and object_step what
 * follows. Functions signal failure with false or Step::Fail, and their callers return at once.
 * The first failure is the one kept, and error() turns its position into a line and column.
 * finish() belongs after the last value, to refuse anything but white space.
 */
#include "json/parser.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <system_error>
#include <utility>

namespace korvane::json {
namespace {

constexpr bool is_digit(int c) noexcept {
  return c >= '0' && c <= '9';
}

// 1 for bytes a string copies as they are without a closer look: printable ASCII other than
// the quote and the backslash.
constexpr auto kPlainStringByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c)
    t[c] = c != '"' && c != '\\';
  return t;
}();

constexpr auto kHexValue = [] {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t)
    v = -1;
  for (int c = '0'; c <= '9'; ++c)
    t[c] = static_cast<std::int8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c)
    t[c] = static_cast<std::int8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c)
    t[c] = static_cast<std::int8_t>(c - 'A' + 10);
  return t;
}();

// The byte each one-letter escape stands for (after the backslash), 0 for no such escape.
constexpr auto kEscapedByte = [] {
  std::array<char, 256> t{};
  t['"'] = '"';
  t['\\'] = '\\';
  t['/'] = '/';
  t['b'] = '\b';
  t['f'] = '\f';
  t['n'] = '\n';
  t['r'] = '\r';
  t['t'] = '\t';
  return t;
}();

// Length of the well-formed UTF-8 sequence at `p` (at least one byte, p[0] >= 0x80), or 0.
std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char b = p[0];
  const std::size_t left = static_cast<std::size_t>(end - p);
  auto cont = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  if (b >= 0xC2 && b <= 0xDF)
    return cont(1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    if (left < 2)
      return 0;
    // The second byte alone decides these limits. After E0 it must be at least A0, or the
    // character would fit in two bytes; after ED at most 9F, or it would be a surrogate from D800
    // up.
    const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = b == 0xED ? 0x9F : 0xBF;
    if (p[1] < lo || p[1] > hi)
      return 0;
    return cont(2) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (left < 2)
      return 0;
    // After F0, a second byte below 90 would be an overlong form of a character under 0x10000;
    // after F4, one above 8F would pass 0x10FFFF.
    const unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < lo || p[1] > hi)
      return 0;
    return cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

// Expects a character up to 0x10FFFF that is no surrogate, which parse_escape sees to. 0x20AC
// takes the three-byte branch: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C give E2 82 AC.
void append_utf8(std::uint32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    const char s[] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(s, 2);
  } else if (c < 0x10000) {
    const char s[] = {static_cast<char>(0xE0 | (c >> 12)),
                      static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                      static_cast<char>(0x80 | (c & 0x3F))};
    out.append(s, 3);
  } else {
    const char s[] = {
        static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(s, 4);
  }
}

// Converts a JSON number text (already checked) to the nearest double. Returns false when the
// magnitude is too large for a double; a magnitude too small becomes zero.
bool text_to_double(const char* first, const char* last, double& out) {
#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 170000
  // This libc++ has no floating-point from_chars; strtod rounds correctly as well.
  std::string copy(first, last);
  out = std::strtod(copy.c_str(), nullptr);
  return !std::isinf(out);
#else
  // from_chars reports overflow and underflow with the same code and leaves `out` unchanged, so
  // the lines below tell them apart from the text.
  auto [ptr, ec] = std::from_chars(first, last, out, std::chars_format::general);
  if (ec == std::errc{})
    return !std::isinf(out);
  // Out of range: decide between overflow and underflow by the decimal exponent of the first
  // significant digit; only the extremes of the double range get here.
  const char* p = first;
  const bool negative = *p == '-';
  if (negative)
    ++p;
  long long int_digits = 0;
  long long first_significant = -1;  // index among all mantissa digits
  long long index = 0;
  bool in_fraction = false;
  for (; p < last && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      in_fraction = true;
      continue;
    }
    if (!in_fraction)
      ++int_digits;
    if (*p != '0' && first_significant < 0)
      first_significant = index;
    ++index;
  }
  long long exponent = 0;
  if (p < last) {
    ++p;
    bool exp_negative = false;
    if (*p == '+' || *p == '-')
      exp_negative = *p++ == '-';
    for (; p < last && exponent < 1'000'000'000'000LL; ++p)
      exponent = exponent * 10 + (*p - '0');
    if (exp_negative)
      exponent = -exponent;
  }
  // The power of ten of the first significant digit. 123e400 has three integer digits and index 0,
  // so 3 - 0 - 1 + 400 = 402 and it overflows; 0.001e-400 gives 1 - 3 - 1 - 400 = -403 and becomes
  // zero.
  const long long magnitude = int_digits - first_significant - 1 + exponent;
  if (first_significant >= 0 && magnitude > 0)
    return false;
  out = negative ? -0.0 : 0.0;
  return true;
#endif
}

}  // namespace

std::string_view syntax_reason(Syntax s) noexcept {
  switch (s) {
    case Syntax::EofWhileParsingList:
      return "EOF while parsing a list";
    case Syntax::EofWhileParsingObject:
      return "EOF while parsing an object";
    case Syntax::EofWhileParsingString:
      return "EOF while parsing a string";
    case Syntax::EofWhileParsingValue:
      return "EOF while parsing a value";
    case Syntax::ExpectedColon:
      return "expected `:`";
    case Syntax::ExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case Syntax::ExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case Syntax::ExpectedSomeIdent:
      return "expected ident";
    case Syntax::ExpectedSomeValue:
      return "expected value";
    case Syntax::InvalidEscape:
      return "invalid escape";
    case Syntax::InvalidNumber:
      return "invalid number";
    case Syntax::NumberOutOfRange:
      return "number out of range";
    case Syntax::InvalidUnicodeCodePoint:
      return "invalid unicode code point";
    case Syntax::ControlCharacterWhileParsingString:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::KeyMustBeAString:
      return "key must be a string";
    case Syntax::LoneLeadingSurrogateInHexEscape:
      return "lone leading surrogate in hex escape";
    case Syntax::TrailingComma:
      return "trailing comma";
    case Syntax::TrailingCharacters:
      return "trailing characters";
    case Syntax::UnexpectedEndOfHexEscape:
      return "unexpected end of hex escape";
    case Syntax::RecursionLimitExceeded:
      return "recursion limit exceeded";
  }
  return "expected value";
}

// ---- Failures ----

bool Parser::record(std::size_t at) noexcept {
  // Only the first failure is kept, so a later one can't hide the cause. The result is false so
  // that a bool parser can return a call to one of the fail functions directly.
  if (!failed_) {
    failed_ = true;
    error_at_ = at;
  }
  return false;
}

bool Parser::fail(Syntax s) noexcept {
  // The code must be stored before record() raises failed_, or this check would drop it. The
  // position is pos_, for failures found after the offending byte was consumed: it counts that
  // byte too.
  if (!failed_)
    code_ = s;
  return record(pos_);
}

bool Parser::fail_at_peek(Syntax s) noexcept {
  // For a byte that was looked at but not consumed: one more is counted so that the position takes
  // it in. At the end of the text there is no such byte, hence the limit.
  if (!failed_)
    code_ = s;
  return record(std::min(text_.size(), pos_ + 1));
}

bool Parser::fail_with(std::string reason) {
  if (!failed_)
    custom_reason_ = std::move(reason);
  return record(pos_);
}

ReadError Parser::error() const {
  ReadError e;
  e.reason = custom_reason_.empty() ? std::string(syntax_reason(code_)) : custom_reason_;
  // The line holding the byte before error_at_, and the column of that byte within it.
  const std::string_view before = text_.substr(0, error_at_);
  const std::size_t last_lf = before.rfind('\n');
  const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  e.line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + line_start, '\n'));
  e.column = error_at_ - line_start;
  return e;
}

// ---- Bytes ----

int Parser::skip_white_space() noexcept {
  // The byte returned is not consumed. It goes through unsigned char so that 0xFF becomes 255 and
  // can't be taken for the -1 of the end.
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
      return static_cast<unsigned char>(c);
    ++pos_;
  }
  return -1;
}

bool Parser::enter() noexcept {
  // Refuses the container that would bring the count to 0, so a count of 2 admits one level. The
  // count is put back on refusal because the caller then returns without leave(). Callers run this
  // before eating the bracket, which fail_at_peek relies on for the position.
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return fail_at_peek(Syntax::RecursionLimitExceeded);
  }
  return true;
}

bool Parser::finish() noexcept {
  if (skip_white_space() != -1)
    return fail_at_peek(Syntax::TrailingCharacters);
  return true;
}

// ---- Values ----

bool Parser::parse_value(Value& out) {
  const int c = skip_white_space();
  switch (c) {
    case -1:
      return fail_at_peek(Syntax::EofWhileParsingValue);
    case 'n':
      eat();
      if (!parse_ident("ull"))
        return false;
      out = Value();
      return true;
    case 't':
      eat();
      if (!parse_ident("rue"))
        return false;
      out = Value(true);
      return true;
    case 'f':
      eat();
      if (!parse_ident("alse"))
        return false;
      out = Value(false);
      return true;
    case '-': {
      const std::size_t start = pos_;
      eat();
      return parse_number(out, start, true);
    }
    case '"': {
      eat();
      std::string s;
      if (!parse_string(s))
        return false;
      out = Value(std::move(s));
      return true;
    }
    case '[':
      return parse_array(out);
    case '{':
      return parse_object(out);
    default:
      if (is_digit(c))
        return parse_number(out, pos_, false);
      return fail_at_peek(Syntax::ExpectedSomeValue);
  }
}

bool Parser::parse_ident(std::string_view rest) noexcept {
  for (const char expected : rest) {
    if (pos_ == text_.size())
      return fail(Syntax::EofWhileParsingValue);
    // The byte is consumed before it is compared, so that fail() counts it. What follows the word
    // isn't looked at: in `nullx` the word is read and the next step meets the `x`.
    if (text_[pos_++] != expected)
      return fail(Syntax::ExpectedSomeIdent);
  }
  return true;
}

bool Parser::parse_array(Value& out) {
  if (!enter())
    return false;
  eat();
  // values_ is one stack shared by nested arrays, and each owns the elements from its `base` up.
  // In `[1,[2,3]]` the inner array starts at base 1, takes 2 and 3 away when it ends and leaves 1
  // for the outer one.
  const std::size_t base = values_.size();
  bool first = true;
  for (;;) {
    const Step step = array_step(first);
    if (step == Step::Fail)
      return false;
    if (step == Step::End)
      break;
    // Read into a local first: a nested array grows values_ meanwhile, and a reference into it
    // could dangle.
    Value element;
    if (!parse_value(element))
      return false;
    values_.push_back(std::move(element));
  }
  leave();
  eat();  // ']'
  const auto begin = values_.begin() + static_cast<std::ptrdiff_t>(base);
  out = Value(Array(std::make_move_iterator(begin), std::make_move_iterator(values_.end())));
  values_.erase(begin, values_.end());
  return true;
}

bool Parser::parse_object(Value& out) {
  if (!enter())
    return false;
  eat();
  // Works like parse_array, with members_ as the shared stack. Repeated keys are not looked for
  // here; from_members gets the members in text order.
  const std::size_t base = members_.size();
  bool first = true;
  for (;;) {
    const Step step = object_step(first);
    if (step == Step::Fail)
      return false;
    if (step == Step::End)
      break;
    Member member;
    if (!parse_key(member.key) || !parse_colon() || !parse_value(member.value))
      return false;
    members_.push_back(std::move(member));
  }
  leave();
  eat();  // '}'
  const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(base);
  out = Value(Object::from_members(std::vector<Member>(std::make_move_iterator(begin),
                                                       std::make_move_iterator(members_.end()))));
  members_.erase(begin, members_.end());
  return true;
}

Parser::Step Parser::stop(Syntax s) noexcept {
  fail_at_peek(s);
  return Step::Fail;
}

Parser::Step Parser::array_step(bool& first) noexcept {
  // Leaves pos_ at the item or at the closing bracket, which the caller consumes. A comma before
  // the first item is not consumed: `[,1]` returns Item and parse_value then refuses the comma.
  const int c = skip_white_space();
  if (c == ']')
    return Step::End;
  if (c == -1)
    return stop(Syntax::EofWhileParsingList);
  if (c == ',' && !first) {
    eat();
    const int next = skip_white_space();
    if (next == ']')
      return stop(Syntax::TrailingComma);
    if (next == -1)
      return stop(Syntax::EofWhileParsingValue);
    return Step::Item;
  }
  if (!first)
    return stop(Syntax::ExpectedListCommaOrEnd);
  first = false;
  return Step::Item;
}

Parser::Step Parser::object_step(bool& first) noexcept {
  // Item is returned only with pos_ at a quote, and parse_key relies on that when it eats a byte
  // unchecked.
  int c = skip_white_space();
  if (c == '}')
    return Step::End;
  if (c == -1)
    return stop(Syntax::EofWhileParsingObject);
  if (c == ',' && !first) {
    eat();
    c = skip_white_space();
  } else if (!first) {
    return stop(Syntax::ExpectedObjectCommaOrEnd);
  }
  first = false;
  if (c == '"')
    return Step::Item;
  if (c == '}')
    return stop(Syntax::TrailingComma);
  if (c == -1)
    return stop(Syntax::EofWhileParsingValue);
  return stop(Syntax::KeyMustBeAString);
}

bool Parser::parse_key(std::string& out) {
  eat();  // '"'
  return parse_string(out);
}

bool Parser::parse_colon() noexcept {
  const int c = skip_white_space();
  if (c == ':') {
    eat();
    return true;
  }
  return fail_at_peek(c == -1 ? Syntax::EofWhileParsingObject : Syntax::ExpectedColon);
}

bool Parser::end_array() noexcept {
  // Closes an array from which no more items are wanted. After a comma the failure points at what
  // follows it: a bracket means a trailing comma, anything else, the end of the text included,
  // trailing characters.
  const int c = skip_white_space();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    eat();
    return fail_at_peek(skip_white_space() == ']' ? Syntax::TrailingComma
                                                  : Syntax::TrailingCharacters);
  }
  return fail_at_peek(c == -1 ? Syntax::EofWhileParsingList : Syntax::TrailingCharacters);
}

bool Parser::end_object() noexcept {
  const int c = skip_white_space();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',')
    return fail_at_peek(Syntax::TrailingComma);
  return fail_at_peek(c == -1 ? Syntax::EofWhileParsingObject : Syntax::TrailingCharacters);
}

// ---- Numbers ----

bool Parser::parse_number(Value& out, std::size_t start, bool negative) {
  if (pos_ == text_.size())
    return fail(Syntax::EofWhileParsingValue);
  const char lead = text_[pos_++];
  std::uint64_t significand = 0;
  bool too_long = false;  // more digits than an unsigned 64-bit integer holds
  if (lead == '0') {
    if (is_digit(peek()))
      return fail_at_peek(Syntax::InvalidNumber);
  } else if (lead >= '1' && lead <= '9') {
    significand = static_cast<std::uint64_t>(lead - '0');
    constexpr std::uint64_t kLimit = std::numeric_limits<std::uint64_t>::max();
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // Tests before multiplying, as unsigned overflow would wrap silently. The limit is
      // 18446744073709551615, so after 1844674407370955161 a 5 still fits and a 6 sets too_long.
      // From then on digits are only stepped over, and parse_float converts the text.
      if (!too_long &&
          (significand > kLimit / 10 || (significand == kLimit / 10 && digit > kLimit % 10))) {
        too_long = true;
      }
      if (!too_long)
        significand = significand * 10 + digit;
      ++pos_;
    }
  } else {
    return fail(Syntax::InvalidNumber);
  }

  const int next = peek();
  if (next == '.' || next == 'e' || next == 'E' || too_long) {
    return parse_float(out, start, negative, significand != 0 || too_long);
  }
  if (!negative) {
    out = Value(significand);
  } else if (significand == 0) {
    // An integer has no negative zero, so `-0` becomes a double to keep its sign.
    out = Value(-0.0);
  } else if (significand <= std::uint64_t{1} << 63) {
    // Negating in unsigned arithmetic makes 2^63 work too, which no int64_t can hold as a positive
    // value: 0 - 5 wraps to 2^64 - 5, which converts to -5. Larger magnitudes become doubles
    // below.
    out = Value(static_cast<std::int64_t>(0 - significand));
  } else {
    out = Value(-static_cast<double>(significand));
  }
  return true;
}

// The integer digits are consumed; reads the fraction and exponent, if any, and converts the
// whole text. `nonzero` tells whether a significant digit was seen so far.
bool Parser::parse_float(Value& out, std::size_t start, bool negative, bool nonzero) {
  if (peek() == '.') {
    eat();
    if (!is_digit(peek())) {
      return fail_at_peek(peek() == -1 ? Syntax::EofWhileParsingValue : Syntax::InvalidNumber);
    }
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      nonzero = nonzero || text_[pos_] != '0';
      ++pos_;
    }
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    bool positive_exponent = true;
    if (peek() == '+') {
      eat();
    } else if (peek() == '-') {
      eat();
      positive_exponent = false;
    }
    if (pos_ == text_.size())
      return fail(Syntax::EofWhileParsingValue);
    const char lead = text_[pos_++];
    if (!is_digit(lead))
      return fail(Syntax::InvalidNumber);
    // Used only to detect an exponent past 2147483647; text_to_double reads the digits again from
    // the text.
    std::int32_t exponent = lead - '0';
    constexpr std::int32_t kLimit = std::numeric_limits<std::int32_t>::max();
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      const std::int32_t digit = text_[pos_++] - '0';
      if (exponent > kLimit / 10 || (exponent == kLimit / 10 && digit > kLimit % 10)) {
        // An exponent beyond 32 bits: infinity is refused, everything else is zero.
        if (nonzero && positive_exponent)
          return fail(Syntax::NumberOutOfRange);
        // `0e9999999999` and `1e-9999999999` end here: the remaining digits are consumed so that
        // pos_ stands after the number.
        while (pos_ < text_.size() && is_digit(text_[pos_]))
          ++pos_;
        out = Value(negative ? -0.0 : 0.0);
        return true;
      }
      exponent = exponent * 10 + digit;
    }
  }
  double d = 0;
  if (!text_to_double(text_.data() + start, text_.data() + pos_, d)) {
    return fail(Syntax::NumberOutOfRange);
  }
  out = Value(d);
  return true;
}

// ---- Strings ----

bool Parser::parse_string(std::string& out) {
  const auto* const data = reinterpret_cast<const unsigned char*>(text_.data());
  const auto* const end = data + text_.size();
  // The opening quote is already consumed. Plain stretches are not copied byte by byte: `run`
  // marks where one starts, and it is appended whole at an escape or at the closing quote.
  std::size_t run = pos_;  // start of the bytes not yet copied
  bool bad_utf8 = false;
  for (;;) {
    // Bytes that need no closer look go by in words of eight where possible.
    while (pos_ + 8 <= text_.size()) {
      std::uint64_t w;
      std::memcpy(&w, data + pos_, 8);
      constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
      constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
      // Each XOR turns the sought byte into 0, and subtracting 1 from a 0 byte sets its high bit,
      // while `& ~` drops bytes that had it set before. A quote gives 0x22 ^ 0x22 = 0, then 0xFF;
      // an `a` gives 0x43, and 0x42 & ~0x43 = 0. The subtraction for control bytes works alike,
      // and `| w` adds bytes from 0x80 up. A borrow can flag a plain neighbour as well, which only
      // ends this loop early; the code below finds the exact spot.
      const std::uint64_t quote = w ^ (kOnes * '"');
      const std::uint64_t slash = w ^ (kOnes * '\\');
      const std::uint64_t control = (w - kOnes * 0x20) & ~w;
      const std::uint64_t special =
          (control | ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | w) & kHigh;
      if (special != 0)
        break;
      pos_ += 8;
    }
    while (pos_ < text_.size() && kPlainStringByte[data[pos_]])
      ++pos_;
    if (pos_ == text_.size())
      return fail(Syntax::EofWhileParsingString);
    const unsigned char b = data[pos_];
    if (b == '"') {
      out.append(text_.data() + run, pos_ - run);
      ++pos_;
      // Raised only at the closing quote, so a bad escape, a control byte or a missing quote later
      // in the string is reported in its place.
      if (bad_utf8)
        return fail(Syntax::InvalidUnicodeCodePoint);
      return true;
    }
    if (b == '\\') {
      out.append(text_.data() + run, pos_ - run);
      ++pos_;
      if (!parse_escape(out))
        return false;
      run = pos_;
      continue;
    }
    if (b < 0x20) {
      ++pos_;
      return fail(Syntax::ControlCharacterWhileParsingString);
    }
    if (b >= 0x80) {
      // Invalid UTF-8 is reported once the string has been read to its end.
      const std::size_t n = utf8_sequence(data + pos_, end);
      if (n == 0) {
        bad_utf8 = true;
        ++pos_;
      } else {
        pos_ += n;
      }
    }
  }
}

bool Parser::parse_hex4(std::uint32_t& out) noexcept {
  // Needs pos_ no greater than the size, or the unsigned subtraction would wrap. With fewer than
  // four bytes left it reports the end of the text, even if one of them is no hex digit.
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail(Syntax::EofWhileParsingString);
  }
  // The four bytes are taken before they are judged, so a bad digit is reported after them.
  std::uint32_t n = 0;
  bool valid = true;
  for (int i = 0; i < 4; ++i) {
    const std::int8_t v = kHexValue[static_cast<unsigned char>(text_[pos_++])];
    valid = valid && v >= 0;
    // Shifts in one digit per pass: `00e9` goes 0, 0, 0xE, 0xE9. A bad digit's -1 is masked to
    // 0xF, which has no effect since `n` is then dropped.
    n = (n << 4) | static_cast<std::uint32_t>(v & 0xF);
  }
  if (!valid)
    return fail(Syntax::InvalidEscape);
  out = n;
  return true;
}

bool Parser::parse_escape(std::string& out) {
  if (pos_ == text_.size())
    return fail(Syntax::EofWhileParsingString);
  const char e = text_[pos_++];
  if (e != 'u') {
    const char c = kEscapedByte[static_cast<unsigned char>(e)];
    if (c == 0)
      return fail(Syntax::InvalidEscape);
    out.push_back(c);
    return true;
  }
  std::uint32_t c = 0;
  if (!parse_hex4(c))
    return false;
  if (c >= 0xDC00 && c <= 0xDFFF)
    return fail(Syntax::LoneLeadingSurrogateInHexEscape);
  if (c >= 0xD800 && c <= 0xDBFF) {
    // A leading surrogate must be followed by the escape of a trailing one.
    for (const char expected : {'\\', 'u'}) {
      if (pos_ == text_.size())
        return fail(Syntax::EofWhileParsingString);
      if (text_[pos_++] != expected)
        return fail(Syntax::UnexpectedEndOfHexEscape);
    }
    std::uint32_t low = 0;
    if (!parse_hex4(low))
      return false;
    if (low < 0xDC00 || low > 0xDFFF)
      return fail(Syntax::LoneLeadingSurrogateInHexEscape);
    // Each surrogate carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
  }
  append_utf8(c, out);
  return true;
}

// ---- Reading over values ----

bool Parser::skip_string() noexcept {
  // No UTF-8 check here: the text is not kept.
  for (;;) {
    while (pos_ < text_.size()) {
      const auto b = static_cast<unsigned char>(text_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20)
        break;
      ++pos_;
    }
    if (pos_ == text_.size())
      return fail(Syntax::EofWhileParsingString);
    const char b = text_[pos_];
    if (b == '"') {
      ++pos_;
      return true;
    }
    if (b != '\\')
      return fail(Syntax::ControlCharacterWhileParsingString);
    ++pos_;
    if (!skip_escape())
      return false;
  }
}

bool Parser::skip_escape() noexcept {
  if (pos_ == text_.size())
    return fail(Syntax::EofWhileParsingString);
  const char e = text_[pos_++];
  if (e == 'u') {
    std::uint32_t ignored = 0;
    return parse_hex4(ignored);
  }
  if (kEscapedByte[static_cast<unsigned char>(e)] == 0)
    return fail(Syntax::InvalidEscape);
  return true;
}

bool Parser::skip_number() noexcept {
  // The minus sign, if any, is consumed. Only the form is checked; nothing is converted.
  const int lead = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : 0;
  // At the end of the text `lead` is 0, which is no digit and falls to InvalidNumber. Size isn't
  // checked, so `1e999` passes here although parse_number refuses it.
  if (lead == '0') {
    if (is_digit(peek()))
      return fail_at_peek(Syntax::InvalidNumber);
  } else if (lead >= '1' && lead <= '9') {
    while (is_digit(peek()))
      eat();
  } else {
    return fail(Syntax::InvalidNumber);
  }
  if (peek() == '.') {
    eat();
    if (!is_digit(peek()))
      return fail_at_peek(Syntax::InvalidNumber);
    while (is_digit(peek()))
      eat();
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-')
      eat();
    const int digit = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : 0;
    if (!is_digit(digit))
      return fail(Syntax::InvalidNumber);
    while (is_digit(peek()))
      eat();
  }
  return true;
}

bool Parser::skip_value() {
  // Open containers are kept as a stack of their opening brackets, so depth costs no stack.
  skip_frames_.clear();
  // The innermost open container is held in `enclosing`, not on the stack, and 0 means none.
  // enter() is not called, so the depth limit of parse_value does not apply here.
  char enclosing = 0;
  for (;;) {
    const int c = skip_white_space();
    char frame = 0;
    switch (c) {
      case -1:
        return fail_at_peek(Syntax::EofWhileParsingValue);
      case 'n':
        eat();
        if (!parse_ident("ull"))
          return false;
        break;
      case 't':
        eat();
        if (!parse_ident("rue"))
          return false;
        break;
      case 'f':
        eat();
        if (!parse_ident("alse"))
          return false;
        break;
      case '-':
        eat();
        if (!skip_number())
          return false;
        break;
      case '"':
        eat();
        if (!skip_string())
          return false;
        break;
      case '[':
      case '{':
        if (enclosing != 0)
          skip_frames_.push_back(enclosing);
        enclosing = 0;
        eat();
        frame = static_cast<char>(c);
        break;
      default:
        if (is_digit(c)) {
          if (!skip_number())
            return false;
          break;
        }
        return fail_at_peek(Syntax::ExpectedSomeValue);
    }

    // Stays false only right after an opening bracket. A comma there isn't consumed and is refused
    // as the start of an item or key.
    bool accept_comma = false;
    // A `frame` of 0 means that a plain value was just read, so the container around it goes on;
    // without one, that value was the whole.
    if (frame == 0) {
      if (enclosing != 0) {
        frame = enclosing;
        enclosing = 0;
      } else if (!skip_frames_.empty()) {
        frame = skip_frames_.back();
        skip_frames_.pop_back();
      } else {
        return true;
      }
      accept_comma = true;
    }

    // Closes as many containers as end here. In `[[1],2]` the bracket after 1 closes the inner
    // array and pops the outer one, whose comma then ends the loop with 2 next.
    for (;;) {
      const int d = skip_white_space();
      if (d == ',' && accept_comma) {
        eat();
        break;
      }
      if ((d == ']' && frame == '[') || (d == '}' && frame == '{')) {
        eat();
        if (skip_frames_.empty())
          return true;
        frame = skip_frames_.back();
        skip_frames_.pop_back();
        accept_comma = true;
        continue;
      }
      if (d == -1) {
        return fail_at_peek(frame == '[' ? Syntax::EofWhileParsingList
                                         : Syntax::EofWhileParsingObject);
      }
      if (accept_comma) {
        return fail_at_peek(frame == '[' ? Syntax::ExpectedListCommaOrEnd
                                         : Syntax::ExpectedObjectCommaOrEnd);
      }
      break;
    }

    // In an object, the key and colon are read here, so that the next pass of the outer loop
    // starts before a value just as in an array.
    if (frame == '{') {
      const int q = skip_white_space();
      if (q != '"') {
        return fail_at_peek(q == -1 ? Syntax::EofWhileParsingObject : Syntax::KeyMustBeAString);
      }
      eat();
      if (!skip_string())
        return false;
      const int colon = skip_white_space();
      if (colon != ':') {
        return fail_at_peek(colon == -1 ? Syntax::EofWhileParsingObject : Syntax::ExpectedColon);
      }
      eat();
    }
    enclosing = frame;
  }
}

}  // namespace korvane::json
