#include "json/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <utility>

#include "base/format.h"

namespace kelvo::json {

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

Value Value::Null() { return Value(); }

Value Value::Bool(bool b) {
  Value v;
  v.type_ = Type::kBool;
  v.bool_ = b;
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.type_ = Type::kString;
  v.str_ = std::move(s);
  return v;
}

Value Value::Array(std::vector<Value> items) {
  Value v;
  v.type_ = Type::kArray;
  v.items_ = std::move(items);
  return v;
}

Value Value::Object(std::vector<Member> members) {
  Value v;
  v.type_ = Type::kObject;
  v.members_ = std::move(members);
  return v;
}

Value Value::Number(std::string literal, bool integer, std::optional<int64_t> i64,
                    std::optional<uint64_t> u64) {
  Value v;
  v.type_ = Type::kNumber;
  v.str_ = std::move(literal);
  v.integer_ = integer;
  v.i64_ = i64;
  v.u64_ = u64;
  return v;
}

const Value* Value::Find(std::string_view name) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->name == name) return &it->value;
  }
  return nullptr;
}

std::string_view TypeName(Value::Type t) {
  switch (t) {
    case Value::Type::kNull:
      return "null";
    case Value::Type::kBool:
      return "booleano";
    case Value::Type::kNumber:
      return "número";
    case Value::Type::kString:
      return "texto";
    case Value::Type::kArray:
      return "lista";
    case Value::Type::kObject:
      return "objeto";
  }
  return "?";
}

namespace {

constexpr size_t kMaxDepth = 1000;

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are
// not one (overlong forms, surrogates and values above U+10FFFF included).
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

// The text with every invalid UTF-8 sequence replaced by U+FFFD; nullopt when
// it is valid already, which is the common case.
std::optional<std::string> ReplaceInvalidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const size_t n = Utf8SequenceLength(s, i);
    if (n == 0) break;
    i += n;
  }
  if (i == s.size()) return std::nullopt;
  std::string out(s.substr(0, i));
  while (i < s.size()) {
    const size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Builds our value tree from the parser's events. Containers under
// construction are kept on an explicit stack, so depth costs no recursion.
class TreeBuilder {
 public:
  using json = nlohmann::json;

  explicit TreeBuilder(std::string_view text) : text_(text) {}

  bool null() { return Put(Value::Null()); }
  bool boolean(bool b) { return Put(Value::Bool(b)); }
  bool number_integer(json::number_integer_t v) {
    // Non-negative integers arrive as unsigned, so a signed zero was "-0".
    std::string literal = v == 0 ? "-0" : std::to_string(v);
    std::optional<uint64_t> u;
    if (v > 0) u = static_cast<uint64_t>(v);
    return Put(Value::Number(std::move(literal), true, v, u));
  }
  bool number_unsigned(json::number_unsigned_t v) {
    std::optional<int64_t> i;
    if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) i = static_cast<int64_t>(v);
    return Put(Value::Number(std::to_string(v), true, i, v));
  }
  bool number_float(json::number_float_t, const json::string_t& literal) {
    // Integers too large for 64 bits arrive here too; they are still integer
    // literals, just out of every integer field's range.
    const bool integer = literal.find_first_of(".eE") == std::string::npos;
    return Put(Value::Number(literal, integer, std::nullopt, std::nullopt));
  }
  bool string(json::string_t& s) { return Put(Value::String(std::move(s))); }
  bool binary(json::binary_t&) { return Put(Value::Null()); }

  bool start_object(std::size_t) { return Open(true); }
  bool key(json::string_t& k) {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(false); }
  bool end_array() { return Close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    if (!error_) error_ = SyntaxError(position);
    return false;
  }

  std::optional<Error> error() const { return error_; }
  Value Take() { return std::move(root_); }

  // The parser reports the count of characters read, the offending one
  // included; reading past the end means the text stopped too early.
  Error SyntaxError(size_t position) const {
    if (position > text_.size()) return Error::New("json: fim inesperado do texto");
    const size_t at = position == 0 ? 0 : position - 1;
    size_t line = 1, column = 1;
    for (size_t i = 0; i < at; ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    return Errorf("json: sintaxe inválida na linha %d, coluna %d", line, column);
  }

 private:
  struct Container {
    bool object;
    std::string key;  // the member name this container will be stored under
    std::vector<Member> members;
    std::vector<Value> items;
  };

  bool Open(bool object) {
    if (stack_.size() >= kMaxDepth) {
      error_ = Errorf("json: aninhamento maior que %d níveis", kMaxDepth);
      return false;
    }
    stack_.push_back(Container{object, std::move(pending_key_), {}, {}});
    return true;
  }

  bool Close() {
    Container top = std::move(stack_.back());
    stack_.pop_back();
    pending_key_ = std::move(top.key);
    return Put(top.object ? Value::Object(std::move(top.members)) : Value::Array(std::move(top.items)));
  }

  bool Put(Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (stack_.back().object) {
      stack_.back().members.push_back(Member{std::move(pending_key_), std::move(v)});
    } else {
      stack_.back().items.push_back(std::move(v));
    }
    return true;
  }

  std::string_view text_;
  std::vector<Container> stack_;
  std::string pending_key_;
  Value root_;
  std::optional<Error> error_;
};

}  // namespace

Result<Value> Parse(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) {
    return Fail(Error::New("json: marca de ordem de bytes (BOM) no início do texto"));
  }
  const std::optional<std::string> repaired = ReplaceInvalidUtf8(text);
  const std::string_view input = repaired ? std::string_view(*repaired) : text;
  TreeBuilder builder(input);
  // nlohmann's lexer reads a NUL byte as the end of the input and would
  // ignore whatever follows it. NUL is never valid JSON (not even inside a
  // string), so the first one is the syntax error.
  if (const size_t nul = input.find('\0'); nul != std::string_view::npos) return Fail(builder.SyntaxError(nul + 1));
  const bool ok = nlohmann::json::sax_parse(input.begin(), input.end(), &builder,
                                            nlohmann::json::input_format_t::json, true);
  if (auto err = builder.error()) return Fail(*err);
  if (!ok) return Fail(Error::New("json: texto inválido"));
  return builder.Take();
}

}  // namespace kelvo::json
