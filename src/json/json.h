#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/instant.h"

// One JSON layer for every file the launcher reads or writes. Reading follows
// the lenient rules the file formats were defined with: member names match
// fields without regard to ASCII case, unknown members are ignored, a repeated
// member takes its later value and null leaves a field as it was. Writing
// produces two-space indented output with HTML-safe string escapes.
namespace kelvo::json {

struct Member;

// A parsed JSON value. Objects keep their members in document order,
// repeated names included; numbers keep their literal text and whether they
// were written as integers.
class Value {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  Value();
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  static Value Null();
  static Value Bool(bool b);
  static Value String(std::string s);
  static Value Array(std::vector<Value> items);
  static Value Object(std::vector<Member> members);
  // A number from its literal text; `integer` is true for a literal without
  // fraction or exponent. `i64`/`u64` are set when the literal is an integer
  // that fits.
  static Value Number(std::string literal, bool integer, std::optional<int64_t> i64,
                      std::optional<uint64_t> u64);

  Type type() const { return type_; }
  bool is_null() const { return type_ == Type::kNull; }
  bool is_object() const { return type_ == Type::kObject; }
  bool is_array() const { return type_ == Type::kArray; }
  bool is_string() const { return type_ == Type::kString; }

  bool boolean() const { return bool_; }
  const std::string& string() const { return str_; }
  const std::vector<Value>& items() const { return items_; }
  const std::vector<Member>& members() const { return members_; }

  // The number's literal text as written in the document.
  const std::string& number_text() const { return str_; }
  // True when the number was written without fraction or exponent.
  bool integer_literal() const { return integer_; }
  // The integer value when the literal is an integer within the type's range.
  std::optional<int64_t> as_int64() const { return i64_; }
  std::optional<uint64_t> as_uint64() const { return u64_; }

  // The last member with exactly this name, or null when there is none.
  const Value* Find(std::string_view name) const;

 private:
  Type type_ = Type::kNull;
  bool bool_ = false;
  bool integer_ = false;
  std::optional<int64_t> i64_;
  std::optional<uint64_t> u64_;
  std::string str_;
  std::vector<Value> items_;
  std::vector<Member> members_;
};

struct Member {
  std::string name;
  Value value;
};

// A short name of the value's kind for messages ("texto", "número", ...).
std::string_view TypeName(Value::Type t);

// Parses one JSON document (nothing but white space may follow it). Invalid
// UTF-8 inside the text is read as U+FFFD; a byte order mark, nesting deeper
// than 1000 levels and malformed JSON are errors.
Result<Value> Parse(std::string_view text);

// Decodes a JSON object into a record through fields bound by name. Each
// member goes to the field of exactly its name, or else to the first field
// whose name equals it ignoring ASCII case; unknown members are ignored and a
// repeated member is applied again with its later value. A null member leaves
// its field as it was, except for lists and maps, which become empty or
// absent. Type mismatches and integers out of range are errors.
class ObjectReader {
 public:
  using Decoder = std::function<Status(const Value&)>;

  ObjectReader& String(std::string name, std::string* out);
  ObjectReader& Bool(std::string name, bool* out);
  ObjectReader& Int64(std::string name, int64_t* out);
  ObjectReader& Int(std::string name, int* out);
  // An RFC 3339 text.
  ObjectReader& Time(std::string name, Instant* out);
  // An RFC 3339 text held by an optional; null leaves it as it was.
  ObjectReader& OptionalTime(std::string name, std::optional<Instant>* out);
  // A list of texts; null makes it absent, so absent and empty stay apart.
  ObjectReader& StringList(std::string name, std::optional<std::vector<std::string>>* out);
  // A list of texts; null empties it.
  ObjectReader& StringList(std::string name, std::vector<std::string>* out);
  // An object used as a map from member name to an RFC 3339 text; null
  // empties it, a null entry removes that key and a repeated key takes its
  // later value.
  ObjectReader& TimeMap(std::string name, std::map<std::string, Instant>* out);
  // A nested object: `decode` gets each non-null value and is expected to
  // use its own ObjectReader, which rejects non-objects.
  ObjectReader& Object(std::string name, Decoder decode);
  // Any value, null included, handed to `decode` as it is.
  ObjectReader& Custom(std::string name, Decoder decode);

  // A list whose elements are decoded one by one into fresh T values; null
  // or a repeated member replaces the whole list.
  template <class T>
  ObjectReader& List(std::string name, std::vector<T>* out,
                     std::function<Status(const Value&, T*)> decode_item);
  // An object used as a map from member name to a freshly decoded T; null
  // empties it, and a repeated key replaces that entry.
  template <class T>
  ObjectReader& Map(std::string name, std::map<std::string, T>* out,
                    std::function<Status(const Value&, T*)> decode_item);

  // Applies `v` to the bound fields. `v` must be an object.
  Status Decode(const Value& v) const;
  // Parses `text` and decodes it; a null document is an error too.
  Status DecodeText(std::string_view text) const;

 private:
  struct Field {
    std::string name;
    Decoder decode;
  };
  const Field* Lookup(std::string_view name) const;
  static Status ExpectArray(const std::string& name, const Value& v);
  static Status ReadStringList(const std::string& name, const Value& v, std::vector<std::string>* out);
  static Status ExpectObject(const std::string& name, const Value& v);

  std::vector<Field> fields_;
};

template <class T>
ObjectReader& ObjectReader::List(std::string name, std::vector<T>* out,
                                 std::function<Status(const Value&, T*)> decode_item) {
  return Custom(name, [name, out, decode_item](const Value& v) -> Status {
    if (v.is_null()) {
      out->clear();
      return Ok();
    }
    if (auto st = ExpectArray(name, v); !st) return st;
    std::vector<T> items;
    items.reserve(v.items().size());
    for (const Value& item : v.items()) {
      T t{};
      if (auto st = decode_item(item, &t); !st) return st;
      items.push_back(std::move(t));
    }
    *out = std::move(items);
    return Ok();
  });
}

template <class T>
ObjectReader& ObjectReader::Map(std::string name, std::map<std::string, T>* out,
                                std::function<Status(const Value&, T*)> decode_item) {
  return Custom(name, [name, out, decode_item](const Value& v) -> Status {
    if (v.is_null()) {
      out->clear();
      return Ok();
    }
    if (auto st = ExpectObject(name, v); !st) return st;
    for (const Member& m : v.members()) {
      T t{};
      if (auto st = decode_item(m.value, &t); !st) return st;
      (*out)[m.name] = std::move(t);
    }
    return Ok();
  });
}

// Builds indented JSON text: two spaces per level, every member and element
// on its own line, "key": value, [] and {} for empty containers. The caller
// appends the final line feed. Calls must form one well-nested value.
class Writer {
 public:
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The name of the next member of the open object.
  void Key(std::string_view name);
  void String(std::string_view s);
  void Bool(bool b);
  void Int(int64_t v);
  void Null();
  // An instant as RFC 3339 text with fractional seconds only when non-zero.
  void Time(const Instant& t);
  void StringList(const std::vector<std::string>& list);

  const std::string& text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void BeforeValue();
  void Close(char c);

  std::string out_;
  std::vector<size_t> counts_;  // elements written in each open container
  bool after_key_ = false;
};

// `s` as a JSON string literal with HTML-safe escapes: < > & as \u003c \u003e
// \u0026, U+2028 and U+2029 escaped, control characters as \n \r \t or
// \u00xx, invalid UTF-8 as \ufffd, other text as it is.
std::string QuoteString(std::string_view s);

}  // namespace kelvo::json
