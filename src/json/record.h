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
#include "json/json.h"

namespace kelvo::json {

// When a bound field is left out of the written record.
enum class Omit {
  kNever,  // always written
  kEmpty,  // left out when empty: "", false, 0, the zero instant, an empty list or map
};

class Record;

// One table of a record's fields, bound to one object, that both reads and
// writes it: members are read as ObjectReader reads them, and written in the
// table's order under the same names. A record type gives one function that
// binds its fields, so its file format is written down once:
//
//   void Fields(json::Record& r, Part* p) {
//     r.String("path", &p->Path).Int64("size", &p->Size);
//   }
template <class T>
using FieldsFunc = void (*)(Record& r, T* value);

class Record {
 public:
  Record& String(std::string name, std::string* field, Omit omit = Omit::kNever);
  Record& Bool(std::string name, bool* field, Omit omit = Omit::kNever);
  Record& Int64(std::string name, int64_t* field, Omit omit = Omit::kNever);
  // An RFC 3339 text.
  Record& Time(std::string name, Instant* field, Omit omit = Omit::kNever);
  // An RFC 3339 text, written only when set; null leaves it as it was.
  Record& OptionalTime(std::string name, std::optional<Instant>* field);
  // A map from member name to an RFC 3339 text, written in key order (see
  // ObjectReader::TimeMap for null and repeats).
  Record& TimeMap(std::string name, std::map<std::string, Instant>* field, Omit omit = Omit::kNever);
  // A list of texts; null makes it absent, which is written as [].
  Record& StringList(std::string name, std::optional<std::vector<std::string>>* field);
  // A list of texts; null empties it.
  Record& StringList(std::string name, std::vector<std::string>* field, Omit omit = Omit::kNever);
  // A nested record, written only when set. A repeated member fills the
  // same record again; null removes it.
  template <class T>
  Record& Optional(std::string name, std::optional<T>* field, FieldsFunc<T> fields);
  // A list of records; a null element reads as an empty record, and null or
  // a repeated member replaces the whole list.
  template <class T>
  Record& List(std::string name, std::vector<T>* field, FieldsFunc<T> fields);
  // An object used as a map from member name to record, written in key
  // order; null empties it, and a repeated key replaces that entry.
  template <class T>
  Record& Map(std::string name, std::map<std::string, T>* field, FieldsFunc<T> fields);

  // Applies `v` (an object) to the bound fields.
  Status Decode(const Value& v) const { return reader_.Decode(v); }
  // Parses `text` and decodes it; a null document is an error too.
  Status DecodeText(std::string_view text) const { return reader_.DecodeText(text); }
  // Writes the bound fields as one object.
  void Encode(Writer* w) const;
  // The record as a document: the object and a final line feed.
  std::string EncodeText() const;

 private:
  using Present = std::function<bool()>;
  using WriteValue = std::function<void(Writer*)>;
  Record& Add(std::string name, Present present, WriteValue write);

  template <class T>
  static Status DecodeItem(const Value& v, T* item, FieldsFunc<T> fields) {
    if (v.is_null()) return Ok();
    Record r;
    fields(r, item);
    return r.Decode(v);
  }
  template <class T>
  static void EncodeItem(Writer* w, const T& item, FieldsFunc<T> fields) {
    // Binding takes writable fields because the same table reads; writing
    // only reads them, so a record being written is bound as it is.
    Record r;
    fields(r, const_cast<T*>(&item));
    r.Encode(w);
  }

  struct Out {
    std::string name;
    Present present;  // unset: always written
    WriteValue write;
  };
  ObjectReader reader_;
  std::vector<Out> out_;
};

// The record `fields` binds, read from `text`.
template <class T>
Status DecodeRecordText(std::string_view text, T* value, FieldsFunc<T> fields) {
  Record r;
  fields(r, value);
  return r.DecodeText(text);
}

// `value` as the document `fields` describes.
template <class T>
std::string EncodeRecordText(const T& value, FieldsFunc<T> fields) {
  // Writing only reads what the table binds (see Record::EncodeItem).
  Record r;
  fields(r, const_cast<T*>(&value));
  return r.EncodeText();
}

template <class T>
Record& Record::Optional(std::string name, std::optional<T>* field, FieldsFunc<T> fields) {
  reader_.Custom(name, [field, fields](const Value& v) -> Status {
    if (v.is_null()) {
      field->reset();
      return Ok();
    }
    T value = field->value_or(T{});
    Record r;
    fields(r, &value);
    if (Status st = r.Decode(v); !st) return st;
    *field = std::move(value);
    return Ok();
  });
  return Add(
      std::move(name), [field] { return field->has_value(); },
      [field, fields](Writer* w) { EncodeItem(w, **field, fields); });
}

template <class T>
Record& Record::List(std::string name, std::vector<T>* field, FieldsFunc<T> fields) {
  reader_.List<T>(name, field, [fields](const Value& v, T* item) { return DecodeItem(v, item, fields); });
  return Add(std::move(name), {}, [field, fields](Writer* w) {
    w->BeginArray();
    for (const T& item : *field) EncodeItem(w, item, fields);
    w->EndArray();
  });
}

template <class T>
Record& Record::Map(std::string name, std::map<std::string, T>* field, FieldsFunc<T> fields) {
  reader_.Map<T>(name, field, [fields](const Value& v, T* item) { return DecodeItem(v, item, fields); });
  return Add(std::move(name), {}, [field, fields](Writer* w) {
    w->BeginObject();
    for (const auto& [key, item] : *field) {
      w->Key(key);
      EncodeItem(w, item, fields);
    }
    w->EndObject();
  });
}

}  // namespace kelvo::json
