#include "bridge/result_value.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>
#include <utility>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/memory.hpp"

namespace korvane::bridge {
namespace {

using json::Parser;
using Layout = ResultValue::Layout;

// ---- Reading the text ----

// Reads a value as Parser::parse_value does, step by step through the same parser calls, so
// that a failure is the same one at the same place; only nothing is built. Objects whose keys
// are not in strictly ascending order get their writing order recorded.
class TextCheck {
 public:
  // What a check needs besides the text, kept from one reply to the next so that reading a
  // reply allocates nothing as a rule.
  struct Scratch {
    std::vector<Layout::Member> members;  // the members of the open objects
    std::vector<std::string> keys;        // their keys, escapes resolved (as many or more)
    std::string key;
    std::string string;
    std::vector<std::size_t> order;
  };

  TextCheck(Parser& parser, Layout& layout) : p_(parser), layout_(layout), s_(scratch()) {
    s_.members.clear();
  }

  bool value() {
    switch (p_.skip_white_space()) {
      case '"':
        p_.eat();
        s_.string.clear();
        return p_.parse_string(s_.string);
      case '[':
        return array();
      case '{':
        return object();
      default: {
        // Null, a boolean or a number; anything else fails as it fails there.
        json::Value scalar;
        return p_.parse_value(scalar);
      }
    }
  }

  void finish() {
    std::sort(layout_.objects.begin(), layout_.objects.end(),
              [](const Layout::Object& a, const Layout::Object& b) { return a.begin < b.begin; });
  }

 private:
  bool array() {
    if (!p_.enter())
      return false;
    p_.eat();
    bool first = true;
    for (;;) {
      const Parser::Step step = p_.array_step(first);
      if (step == Parser::Step::Fail)
        return false;
      if (step == Parser::Step::End)
        break;
      if (!value())
        return false;
    }
    p_.leave();
    p_.eat();
    return true;
  }

  bool object() {
    if (!p_.enter())
      return false;
    const std::size_t begin = p_.offset();
    p_.eat();
    const std::size_t first_member = s_.members.size();
    bool ordered = true;
    bool first = true;
    for (;;) {
      const Parser::Step step = p_.object_step(first);
      if (step == Parser::Step::Fail)
        return false;
      if (step == Parser::Step::End)
        break;
      const std::size_t key = p_.offset();
      s_.key.clear();
      if (!p_.parse_key(s_.key) || !p_.parse_colon())
        return false;
      p_.skip_white_space();
      // The object's previous member is the last one pushed: those of an object inside it
      // have gone again.
      const std::size_t index = s_.members.size();
      if (index != first_member && !(s_.keys[index - 1] < s_.key))
        ordered = false;
      if (s_.keys.size() <= index)
        s_.keys.emplace_back();
      s_.keys[index].swap(s_.key);
      s_.members.push_back({key, p_.offset()});
      if (!value())
        return false;
    }
    p_.leave();
    p_.eat();
    if (!ordered)
      record(begin, p_.offset(), first_member);
    s_.members.resize(first_member);
    return true;
  }

  // The writing order of the object at [begin, end) whose members start at members[first]:
  // by key, and of a repeated key only the last.
  void record(std::size_t begin, std::size_t end, std::size_t first) {
    const std::size_t count = s_.members.size() - first;
    const std::string* const keys = s_.keys.data() + first;
    std::vector<std::size_t>& order = s_.order;
    order.resize(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto by_key = [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; };
    if (count <= 16) {
      // A few members: an insertion sort, stable and without the buffer stable_sort takes.
      for (std::size_t i = 1; i < count; ++i) {
        const std::size_t moving = order[i];
        std::size_t j = i;
        for (; j > 0 && by_key(moving, order[j - 1]); --j)
          order[j] = order[j - 1];
        order[j] = moving;
      }
    } else {
      std::stable_sort(order.begin(), order.end(), by_key);
    }
    const std::size_t written = layout_.members.size();
    layout_.members.reserve(written + count);
    for (std::size_t i = 0; i < count; ++i) {
      if (i + 1 < count && keys[order[i]] == keys[order[i + 1]])
        continue;  // a later one of the same key follows
      layout_.members.push_back(s_.members[first + order[i]]);
    }
    layout_.objects.push_back({begin, end, written, layout_.members.size() - written});
  }

  static Scratch& scratch() {
    thread_local Scratch kept;
    return kept;
  }

  Parser& p_;
  Layout& layout_;
  Scratch& s_;
};

// ---- Writing ----

// Appends to a string through a raw cursor. Room is made without filling it, so the room of a
// large answer is not touched before it is written.
class Out {
 public:
  explicit Out(std::string& s) : s_(s), used_(s.size()) {}
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  ~Out() { s_.resize(used_); }

  // Room for `n` more bytes at the cursor.
  char* room(std::size_t n) {
    if (s_.size() - used_ < n) {
      const std::size_t want = std::max({used_ + n, 2 * s_.size(), std::size_t{256}});
      s_.resize_and_overwrite(want, [](char*, std::size_t size) { return size; });
    }
    return s_.data() + used_;
  }
  void advance(std::size_t n) noexcept { used_ += n; }
  void put(std::string_view bytes) {
    std::memcpy(room(bytes.size()), bytes.data(), bytes.size());
    used_ += bytes.size();
  }
  void put(char c) {
    *room(1) = c;
    ++used_;
  }

 private:
  std::string& s_;
  std::size_t used_;
};

// Appends `literal` (a JSON string literal, or JSON text without control characters) escaped
// as the inside of a JSON string: a quote and a backslash get a backslash before them.
void put_escaped(std::string_view literal, Out& out) {
  char* const start = out.room(2 * literal.size());
  char* p = start;
  for (const char c : literal) {
    if (c == '"' || c == '\\')
      *p++ = '\\';
    *p++ = c;
  }
  out.advance(static_cast<std::size_t>(p - start));
}

// Writes well-formed JSON text indented, as json::to_indented writes the value it reads as,
// already escaped as the inside of a JSON string; the objects in `layout` in its order.
class IndentedWriter {
 public:
  // `release`: the text's own bytes, to give back behind the writing; nullptr for none.
  IndentedWriter(std::string_view text, const Layout& layout, Out& out, char* release)
      : text_(text), layout_(layout), out_(out), release_(release) {}

  void value(std::size_t& pos, std::size_t depth) {
    skip_white_space(pos);
    switch (text_[pos]) {
      case 'n':
        out_.put("null");
        pos += 4;
        return;
      case 't':
        out_.put("true");
        pos += 4;
        return;
      case 'f':
        out_.put("false");
        pos += 5;
        return;
      case '"':
        string(pos);
        return;
      case '[':
        array(pos, depth);
        return;
      case '{':
        object(pos, depth);
        return;
      default:
        number(pos);
        return;
    }
  }

 private:
  static constexpr std::size_t release_step = std::size_t{1} << 20;
  static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

  void skip_white_space(std::size_t& pos) const {
    while (pos < text_.size() &&
           (text_[pos] == ' ' || text_[pos] == '\n' || text_[pos] == '\t' || text_[pos] == '\r'))
      ++pos;
  }

  // A line break and the indentation of `depth`, escaped.
  void line_break(std::size_t depth) {
    char* const p = out_.room(2 + 2 * depth);
    p[0] = '\\';
    p[1] = 'n';
    std::memset(p + 2, ' ', 2 * depth);
    out_.advance(2 + 2 * depth);
  }

  // A string at its opening quote: as it stands when it holds no escape (then it is already in
  // the writer's form), else resolved and written anew.
  void string(std::size_t& pos) {
    const char* const begin = text_.data() + pos + 1;
    const char* const end = text_.data() + text_.size();
    const auto* quote = static_cast<const char*>(std::memchr(begin, '"', end - begin));
    if (std::memchr(begin, '\\', quote - begin) == nullptr) {
      const auto length = static_cast<std::size_t>(quote - begin);
      char* const p = out_.room(length + 4);
      std::memcpy(p, "\\\"", 2);
      std::memcpy(p + 2, begin, length);
      std::memcpy(p + 2 + length, "\\\"", 2);
      out_.advance(length + 4);
      pos += length + 2;
      return;
    }
    Parser parser(text_.substr(pos));
    parser.eat();
    decoded_.clear();
    (void)parser.parse_string(decoded_);
    pos += parser.offset();
    literal_.clear();
    json::write_string(decoded_, literal_);
    put_escaped(literal_, out_);
  }

  // A number: an integer that reads back as itself stands as it is; any other is read and
  // written in the writer's form (1e2 becomes 100.0, -0 becomes -0.0).
  void number(std::size_t& pos) {
    std::size_t end = pos;
    bool integer = true;
    for (; end < text_.size(); ++end) {
      const char c = text_[end];
      if (c == '.' || c == 'e' || c == 'E')
        integer = false;
      else if (c != '-' && c != '+' && (c < '0' || c > '9'))
        break;
    }
    const std::string_view token = text_.substr(pos, end - pos);
    pos = end;
    const bool negative = token[0] == '-';
    const std::size_t digits = token.size() - (negative ? 1 : 0);
    if (integer && (negative ? token[1] != '0' && digits <= 18 : digits <= 19)) {
      out_.put(token);
      return;
    }
    Parser parser(token);
    json::Value number;
    (void)parser.parse_value(number);
    literal_.clear();
    json::write_compact(number, literal_);
    out_.put(literal_);
  }

  void array(std::size_t& pos, std::size_t depth) {
    ++pos;
    skip_white_space(pos);
    if (text_[pos] == ']') {
      out_.put("[]");
      ++pos;
      return;
    }
    out_.put('[');
    for (;;) {
      line_break(depth + 1);
      value(pos, depth + 1);
      skip_white_space(pos);
      if (text_[pos++] == ']')
        break;
      out_.put(',');
      written_up_to(pos);
    }
    line_break(depth);
    out_.put(']');
  }

  void object(std::size_t& pos, std::size_t depth) {
    if (const Layout::Object* reordered = find_reordered(pos)) {
      // Its members are read out of order: the text from its start is kept until it is done.
      const bool outermost = floor_ == none;
      if (outermost)
        floor_ = reordered->begin;
      out_.put('{');
      for (std::size_t i = 0; i < reordered->count; ++i) {
        const Layout::Member& m = layout_.members[reordered->first + i];
        if (i > 0)
          out_.put(',');
        line_break(depth + 1);
        std::size_t at = m.key;
        string(at);
        out_.put(": ");
        at = m.value;
        value(at, depth + 1);
      }
      line_break(depth);
      out_.put('}');
      if (outermost)
        floor_ = none;
      pos = reordered->end;
      return;
    }
    ++pos;
    skip_white_space(pos);
    if (text_[pos] == '}') {
      out_.put("{}");
      ++pos;
      return;
    }
    out_.put('{');
    for (;;) {
      line_break(depth + 1);
      string(pos);
      skip_white_space(pos);
      ++pos;  // ':'
      out_.put(": ");
      value(pos, depth + 1);
      skip_white_space(pos);
      if (text_[pos++] == '}')
        break;
      out_.put(',');
      written_up_to(pos);
      skip_white_space(pos);
    }
    line_break(depth);
    out_.put('}');
  }

  [[nodiscard]] const Layout::Object* find_reordered(std::size_t begin) const {
    if (layout_.objects.empty())
      return nullptr;
    const auto found =
        std::lower_bound(layout_.objects.begin(), layout_.objects.end(), begin,
                         [](const Layout::Object& o, std::size_t at) { return o.begin < at; });
    return found != layout_.objects.end() && found->begin == begin ? &*found : nullptr;
  }

  // Everything before `pos` has been written and is not read again, unless an object being
  // written out of order began earlier.
  void written_up_to(std::size_t pos) {
    if (release_ == nullptr)
      return;
    const std::size_t done = std::min(pos, floor_);
    if (done < released_ + release_step)
      return;
    platform::release_pages(release_ + released_, release_ + done);
    released_ = done;
  }

  std::string_view text_;
  const Layout& layout_;
  Out& out_;
  char* release_;
  std::size_t released_ = 0;
  std::size_t floor_ = none;
  std::string decoded_;
  std::string literal_;
};

}  // namespace

bool ResultValue::read_text(json::Parser& parser, Layout& layout) {
  TextCheck check(parser, layout);
  if (!check.value())
    return false;
  check.finish();
  return true;
}

json::Value ResultValue::value() const {
  if (const auto* value = std::get_if<json::Value>(&held_))
    return *value;
  const Text& t = std::get<Text>(held_);
  auto read = json::read_value(std::string_view(t.line).substr(t.begin, t.end - t.begin));
  return read ? std::move(*read) : json::Value();
}

bool ResultValue::member_is_true(std::string_view key) const {
  if (const auto* value = std::get_if<json::Value>(&held_)) {
    const json::Value* member = value->find(key);
    return member != nullptr && member->is_bool() && member->as_bool();
  }
  const Text& t = std::get<Text>(held_);
  Parser parser(std::string_view(t.line).substr(t.begin, t.end - t.begin));
  if (parser.skip_white_space() != '{')
    return false;
  parser.eat();
  bool is_true = false;
  bool first = true;
  std::string name;
  while (parser.object_step(first) == Parser::Step::Item) {
    name.clear();
    if (!parser.parse_key(name) || !parser.parse_colon())
      return false;
    // The last of a repeated key counts.
    if (name == key)
      is_true = parser.skip_white_space() == 't';
    if (!parser.skip_value())
      return false;
  }
  return is_true;
}

void ResultValue::write_indented_escaped(std::string& out) && {
  if (auto* value = std::get_if<json::Value>(&held_)) {
    std::string literal;
    json::write_string(json::to_indented(*value), literal);
    out.append(literal, 1, literal.size() - 2);
    *value = json::Value();
    return;
  }
  Text& t = std::get<Text>(held_);
  {
    Out sink(out);
    // Large text is given back as it is written; its line is not read again.
    const bool large = t.line.size() >= (std::size_t{4} << 20);
    IndentedWriter writer(t.line, t.layout, sink, large ? t.line.data() : nullptr);
    std::size_t pos = t.begin;
    writer.value(pos, 0);
  }
  held_ = json::Value();
}

std::size_t ResultValue::text_size() const noexcept {
  const Text* t = std::get_if<Text>(&held_);
  return t != nullptr ? t->end - t->begin : 0;
}

}  // namespace korvane::bridge
