/*
 * Binds named fields to one object so the same table can read and write it. Each binding call
 * registers the field with reader_ for decoding and appends an Out entry for Encode, which walks
 * the entries in call order. The entries hold pointers to the fields, so the bound object must
 * outlive the Record.
 */
#include "json/record.h"

#include <utility>

namespace kelvo::json {

Record& Record::Add(std::string name, Present present, WriteValue write) {
  out_.push_back(Out{std::move(name), std::move(present), std::move(write)});
  return *this;
}

Record& Record::String(std::string name, std::string* field, Omit omit) {
  // The reader gets the name first because the return statement moves it away.
  reader_.String(name, field);
  Present present;
  // Left unset for Omit::kNever, which Encode takes as always written. The test runs at encoding
  // time, so it sees the field's value then, not at binding.
  if (omit == Omit::kEmpty) present = [field] { return !field->empty(); };
  return Add(std::move(name), std::move(present), [field](Writer* w) { w->String(*field); });
}

Record& Record::Bool(std::string name, bool* field, Omit omit) {
  reader_.Bool(name, field);
  Present present;
  if (omit == Omit::kEmpty) present = [field] { return *field; };
  return Add(std::move(name), std::move(present), [field](Writer* w) { w->Bool(*field); });
}

Record& Record::Int64(std::string name, int64_t* field, Omit omit) {
  reader_.Int64(name, field);
  Present present;
  if (omit == Omit::kEmpty) present = [field] { return *field != 0; };
  return Add(std::move(name), std::move(present), [field](Writer* w) { w->Int(*field); });
}

Record& Record::Time(std::string name, Instant* field, Omit omit) {
  reader_.Time(name, field);
  Present present;
  if (omit == Omit::kEmpty) present = [field] { return !field->IsZero(); };
  return Add(std::move(name), std::move(present), [field](Writer* w) { w->Time(*field); });
}

Record& Record::OptionalTime(std::string name, std::optional<Instant>* field) {
  reader_.OptionalTime(name, field);
  // The presence test also guards the write, which dereferences the optional without checking it.
  return Add(
      std::move(name), [field] { return field->has_value(); }, [field](Writer* w) { w->Time(**field); });
}

Record& Record::TimeMap(std::string name, std::map<std::string, Instant>* field, Omit omit) {
  reader_.TimeMap(name, field);
  Present present;
  if (omit == Omit::kEmpty) present = [field] { return !field->empty(); };
  return Add(std::move(name), std::move(present), [field](Writer* w) {
    w->BeginObject();
    for (const auto& [key, t] : *field) {
      w->Key(key);
      w->Time(t);
    }
    w->EndObject();
  });
}

Record& Record::StringList(std::string name, std::optional<std::vector<std::string>>* field) {
  reader_.StringList(name, field);
  // An absent list and an empty one both come out as [].
  return Add(std::move(name), {}, [field](Writer* w) { w->StringList(field->value_or(std::vector<std::string>{})); });
}

Record& Record::StringList(std::string name, std::vector<std::string>* field, Omit omit) {
  reader_.StringList(name, field);
  Present present;
  if (omit == Omit::kEmpty) present = [field] { return !field->empty(); };
  return Add(std::move(name), std::move(present), [field](Writer* w) { w->StringList(*field); });
}

void Record::Encode(Writer* w) const {
  w->BeginObject();
  for (const Out& out : out_) {
    // The skip must come before Key, which would otherwise leave a name without a value and count
    // it for the comma.
    if (out.present && !out.present()) continue;
    w->Key(out.name);
    out.write(w);
  }
  w->EndObject();
}

std::string Record::EncodeText() const {
  Writer w;
  Encode(&w);
  std::string text = w.Take();
  text.push_back('\n');
  return text;
}

}  // namespace kelvo::json
