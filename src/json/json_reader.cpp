/*
 * Decodes a parsed Value into caller-owned variables through raw pointers captured in closures, so
 * those variables must outlive the reader's last Decode. The typed binders wrap their target in
 * such a closure and register it through Custom. Decode then walks the object's members in
 * document order, finds a field with Lookup and runs its closure. The first failure ends the walk,
 * and what earlier members wrote stays written.
 */
#include <limits>
#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "json/json.h"

namespace kelvo::json {
namespace {

Status Mismatch(const std::string& name, std::string_view want, const Value& got) {
  return Fail(Errorf("json: campo %q: esperado %s, encontrado %s", name, want, TypeName(got.type())));
}

// The integer a number literal holds, when it is one within [lo, hi].
Result<int64_t> SignedInRange(const std::string& name, const Value& v, int64_t lo, int64_t hi) {
  if (v.type() != Value::Type::kNumber) return std::unexpected(Mismatch(name, "número inteiro", v).error());
  // Checked before the range because as_int64 is empty both for 1.0 and for an integer too large.
  // A literal such as 1e2 is refused even though its value is whole.
  if (!v.integer_literal()) {
    return Fail(Errorf("json: campo %q: o número %s não é inteiro", name, v.number_text()));
  }
  const auto i = v.as_int64();
  // An empty value means the integer did not fit 64 signed bits, as with 9223372036854775808. The
  // bounds matter for narrower targets: 2147483648 is present here but exceeds an int's hi of
  // 2147483647.
  if (!i || *i < lo || *i > hi) {
    return Fail(Errorf("json: campo %q: o número %s está fora do intervalo", name, v.number_text()));
  }
  return *i;
}

}  // namespace

ObjectReader& ObjectReader::Custom(std::string name, Decoder decode) {
  // Order of registration counts: when two fields fit a member equally well, Lookup returns the
  // one added first.
  fields_.push_back(Field{std::move(name), std::move(decode)});
  return *this;
}

ObjectReader& ObjectReader::String(std::string name, std::string* out) {
  return Custom(name, [name, out](const Value& v) -> Status {
    if (v.is_null()) return Ok();
    if (!v.is_string()) return Mismatch(name, "texto", v);
    *out = v.string();
    return Ok();
  });
}

ObjectReader& ObjectReader::Bool(std::string name, bool* out) {
  return Custom(name, [name, out](const Value& v) -> Status {
    if (v.is_null()) return Ok();
    if (v.type() != Value::Type::kBool) return Mismatch(name, "booleano", v);
    *out = v.boolean();
    return Ok();
  });
}

ObjectReader& ObjectReader::Int64(std::string name, int64_t* out) {
  return Custom(name, [name, out](const Value& v) -> Status {
    if (v.is_null()) return Ok();
    auto i = SignedInRange(name, v, std::numeric_limits<int64_t>::min(),
                           std::numeric_limits<int64_t>::max());
    if (!i) return Fail(i.error());
    *out = *i;
    return Ok();
  });
}

ObjectReader& ObjectReader::Int(std::string name, int* out) {
  return Custom(name, [name, out](const Value& v) -> Status {
    if (v.is_null()) return Ok();
    auto i = SignedInRange(name, v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    // Past this check the value lies within int's limits, so the narrowing cast below loses
    // nothing.
    if (!i) return Fail(i.error());
    *out = static_cast<int>(*i);
    return Ok();
  });
}

namespace {

// An RFC 3339 instant into `out`, whether it is a plain or an optional
// instant; null leaves `out` as it was.
template <typename Out>
Status ReadInstant(const std::string& name, const Value& v, Out* out) {
  if (v.is_null()) return Ok();
  if (!v.is_string()) return Mismatch(name, "instante RFC 3339", v);
  auto t = ParseRFC3339(v.string());
  // The time parser's own message follows the field name, so a bad text reads: campo "at":
  // instante RFC 3339 inválido: "ontem".
  if (!t) return Fail(Errorf("json: campo %q: %w", name, t.error()));
  *out = *t;
  return Ok();
}

}  // namespace

ObjectReader& ObjectReader::Time(std::string name, Instant* out) {
  return Custom(name, [name, out](const Value& v) { return ReadInstant(name, v, out); });
}

ObjectReader& ObjectReader::OptionalTime(std::string name, std::optional<Instant>* out) {
  return Custom(name, [name, out](const Value& v) { return ReadInstant(name, v, out); });
}

ObjectReader& ObjectReader::TimeMap(std::string name, std::map<std::string, Instant>* out) {
  return Custom(name, [name, out](const Value& v) -> Status {
    if (v.is_null()) {
      out->clear();
      return Ok();
    }
    if (auto st = ExpectObject(name, v); !st) return st;
    // Entries are merged into the existing map: keys the object doesn't mention keep their old
    // instants, and a failure midway leaves the earlier changes in place.
    for (const Member& m : v.members()) {
      if (m.value.is_null()) {
        out->erase(m.name);
        continue;
      }
      Instant t;
      // The key is joined to the field name, so an error under key "p" of field "map" names
      // "map.p".
      if (auto st = ReadInstant(name + "." + m.name, m.value, &t); !st) return st;
      (*out)[m.name] = t;
    }
    return Ok();
  });
}

Status ObjectReader::ReadStringList(const std::string& name, const Value& v, std::vector<std::string>* out) {
  if (auto st = ExpectArray(name, v); !st) return st;
  // Collected in a local first, so a bad element leaves the target list unchanged.
  std::vector<std::string> list;
  list.reserve(v.items().size());
  for (const Value& item : v.items()) {
    if (!item.is_string()) return Mismatch(name, "lista de textos", item);
    list.push_back(item.string());
  }
  *out = std::move(list);
  return Ok();
}

ObjectReader& ObjectReader::StringList(std::string name, std::optional<std::vector<std::string>>* out) {
  return Custom(name, [name, out](const Value& v) -> Status {
    if (v.is_null()) {
      out->reset();
      return Ok();
    }
    std::vector<std::string> list;
    // On failure the optional keeps its former state. An empty array still assigns a list, which
    // keeps [] distinct from null.
    if (auto st = ReadStringList(name, v, &list); !st) return st;
    *out = std::move(list);
    return Ok();
  });
}

ObjectReader& ObjectReader::StringList(std::string name, std::vector<std::string>* out) {
  return Custom(name, [name, out](const Value& v) -> Status {
    if (v.is_null()) {
      out->clear();
      return Ok();
    }
    return ReadStringList(name, v, out);
  });
}

ObjectReader& ObjectReader::Object(std::string name, Decoder decode) {
  // The field name isn't captured, so an error from the nested decoder comes back without naming
  // this outer field.
  return Custom(name, [decode = std::move(decode)](const Value& v) -> Status {
    if (v.is_null()) return Ok();
    return decode(v);
  });
}

Status ObjectReader::ExpectArray(const std::string& name, const Value& v) {
  if (!v.is_array()) return Mismatch(name, "lista", v);
  return Ok();
}

Status ObjectReader::ExpectObject(const std::string& name, const Value& v) {
  if (!v.is_object()) return Mismatch(name, "objeto", v);
  return Ok();
}

const ObjectReader::Field* ObjectReader::Lookup(std::string_view name) const {
  // Exact names need a full pass of their own. With "name" registered before "Name", a single pass
  // that ignored case would give the member "Name" to the wrong field.
  for (const Field& f : fields_) {
    if (f.name == name) return &f;
  }
  for (const Field& f : fields_) {
    if (EqualFoldAscii(f.name, name)) return &f;
  }
  return nullptr;
}

Status ObjectReader::Decode(const Value& v) const {
  if (!v.is_object()) {
    return Fail(Errorf("json: esperado objeto, encontrado %s", TypeName(v.type())));
  }
  for (const Member& m : v.members()) {
    const Field* f = Lookup(m.name);
    if (f == nullptr) continue;
    if (auto st = f->decode(m.value); !st) return st;
  }
  return Ok();
}

Status ObjectReader::DecodeText(std::string_view text) const {
  // The whole text is parsed before a field is touched, so a syntax error leaves the targets as
  // they were, unlike a type mismatch found partway through Decode.
  auto v = Parse(text);
  if (!v) return Fail(v.error());
  return Decode(*v);
}

}  // namespace kelvo::json
