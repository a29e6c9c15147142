/*
 * Checks that one field table both writes and reads a record. Doc has members for the different
 * kinds of binding, and DocFields binds them with a mix of omission rules. The tests compare exact
 * text for an empty record, take a filled one through text and back, then decode small documents
 * for nulls, repeats and wrong kinds.
 */
#include "json/record.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::json {
namespace {

struct Item {
  std::string name;
  int64_t size = 0;
};

struct Doc {
  std::string always;
  std::string maybe;
  bool flag = false;
  int64_t count = 0;
  Instant at;
  std::optional<Instant> when;
  std::vector<std::string> tags;
  std::optional<std::vector<std::string>> seen;
  std::optional<Item> extra;
  std::vector<Item> items;
  std::map<std::string, Item> byName;
  std::map<std::string, Instant> stamps;
};

void ItemFields(Record& r, Item* i) { r.String("name", &i->name).Int64("size", &i->size); }

// The call order here is the member order in the written text, so moving a line changes what the
// tests below expect.
void DocFields(Record& r, Doc* d) {
  r.String("always", &d->always)
      .String("maybe", &d->maybe, Omit::kEmpty)
      .Bool("flag", &d->flag, Omit::kEmpty)
      .Int64("count", &d->count, Omit::kEmpty)
      .Time("at", &d->at, Omit::kEmpty)
      .OptionalTime("when", &d->when)
      .StringList("tags", &d->tags, Omit::kEmpty)
      .StringList("seen", &d->seen)
      .Optional<Item>("extra", &d->extra, ItemFields)
      .List<Item>("items", &d->items, ItemFields)
      .Map<Item>("byName", &d->byName, ItemFields)
      .TimeMap("stamps", &d->stamps, Omit::kEmpty);
}

TEST(JsonRecord, AnEmptyRecordWritesOnlyWhatIsAlwaysWritten) {
  // The three empty containers appear because their bindings have no presence test, while "when"
  // and "extra" are skipped for holding no value. The empty containers close on the same line, as
  // Close breaks the line only after at least one item.
  EXPECT_EQ(EncodeRecordText<Doc>(Doc{}, DocFields),
            "{\n"
            "  \"always\": \"\",\n"
            "  \"seen\": [],\n"
            "  \"items\": [],\n"
            "  \"byName\": {}\n"
            "}\n");
}

TEST(JsonRecord, WhatIsWrittenReadsBackTheSame) {
  Doc d;
  d.always = "a";
  d.maybe = "m";
  d.flag = true;
  d.count = -7;
  // The offset is not UTC on purpose: the formatted check after reading back shows that -03:00 is
  // kept rather than turned into Z.
  d.at = ParseRFC3339("2026-12-14T02:37:00-03:00").value();
  d.when = ParseRFC3339("2026-12-15T00:00:00Z").value();
  d.tags = {"x", "y"};
  d.seen = std::vector<std::string>{"1.0.0"};
  d.extra = Item{"e", 1};
  d.items = {{"i", 2}, {"j", 3}};
  // Listed with "z" first, so finding "b" earlier in the text shows that key order decides, not
  // the order given here.
  d.byName = {{"z", {"last", 4}}, {"b", {"first", 5}}};
  d.stamps = {{"stable", ParseRFC3339("2026-12-14T02:37:00-03:00").value()},
              {"beta", ParseRFC3339("2026-12-15T00:00:00.5Z").value()}};
  const std::string text = EncodeRecordText<Doc>(d, DocFields);
  // Members in the table's order, map entries in key order.
  EXPECT_LT(text.find("\"always\""), text.find("\"maybe\""));
  EXPECT_LT(text.find("\"extra\""), text.find("\"byName\""));
  EXPECT_LT(text.find("\"b\""), text.find("\"z\""));

  Doc back;
  ASSERT_TRUE(DecodeRecordText<Doc>(text, &back, DocFields));
  EXPECT_EQ(back.always, "a");
  EXPECT_EQ(back.maybe, "m");
  EXPECT_TRUE(back.flag);
  EXPECT_EQ(back.count, -7);
  EXPECT_EQ(FormatRFC3339(back.at), "2026-12-14T02:37:00-03:00");
  EXPECT_EQ(back.when, d.when);
  EXPECT_EQ(back.tags, d.tags);
  EXPECT_EQ(back.seen, d.seen);
  // Stops the test here if the record is missing, since the next line dereferences it.
  ASSERT_TRUE(back.extra);
  EXPECT_EQ(back.extra->name, "e");
  ASSERT_EQ(back.items.size(), 2u);
  EXPECT_EQ(back.items[1].size, 3);
  ASSERT_EQ(back.byName.size(), 2u);
  EXPECT_EQ(back.byName["b"].name, "first");
  // Pins the nested indent, the fraction .5 and the key order together. No comma follows the
  // closing brace because "stamps" is the last member bound.
  EXPECT_NE(text.find("  \"stamps\": {\n    \"beta\": \"2026-12-15T00:00:00.5Z\",\n    \"stable\": "
                      "\"2026-12-14T02:37:00-03:00\"\n  }\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(back.stamps, d.stamps);
  // Encoding the decoded copy again also covers members not compared one by one above, such as the
  // size in "extra".
  EXPECT_EQ(EncodeRecordText<Doc>(back, DocFields), text);
}

TEST(JsonRecord, ReadsNullsAndRepeatsAsTheFormatsDefine) {
  struct Case {
    const char* what;
    const char* text;
    std::function<void(const Doc&)> check;
  };
  const Case cases[] = {
      {"null leaves a text as it was", R"({"always": "a", "always": null})",
       [](const Doc& d) { EXPECT_EQ(d.always, "a"); }},
      {"null empties a plain list", R"({"tags": ["a"], "tags": null})",
       [](const Doc& d) { EXPECT_TRUE(d.tags.empty()); }},
      {"null makes an optional list absent", R"({"seen": ["a"], "seen": null})",
       [](const Doc& d) { EXPECT_FALSE(d.seen); }},
      {"a repeated nested record is filled again", R"({"extra": {"name": "e"}, "extra": {"size": 2}})",
       [](const Doc& d) {
         // A failed ASSERT returns only from this lambda, which is enough to keep the lines below
         // from dereferencing an empty optional.
         ASSERT_TRUE(d.extra);
         // The name survives the second "extra" because Optional decodes into a copy of the
         // current value, and that member sets only the size.
         EXPECT_EQ(d.extra->name, "e");
         EXPECT_EQ(d.extra->size, 2);
       }},
      {"null removes a nested record", R"({"extra": {"name": "e"}, "extra": null})",
       [](const Doc& d) { EXPECT_FALSE(d.extra); }},
      {"a null element is an empty record", R"({"items": [null, {"name": "n"}]})",
       [](const Doc& d) {
         ASSERT_EQ(d.items.size(), 2u);
         EXPECT_EQ(d.items[0].name, "");
         EXPECT_EQ(d.items[1].name, "n");
       }},
      {"a repeated map key replaces the entry", R"({"byName": {"k": {"name": "a"}, "k": {"size": 1}}})",
       [](const Doc& d) {
         ASSERT_EQ(d.byName.count("k"), 1u);
         // Unlike the nested record above, the second "k" starts from an empty Item, so the name
         // "a" from the first is gone.
         EXPECT_EQ(d.byName.at("k").name, "");
         EXPECT_EQ(d.byName.at("k").size, 1);
       }},
      {"time map: null empties it, a null entry drops its key, a repeated key takes the later value",
       R"({"stamps": {"a": "2026-01-01T00:00:00Z"}, "stamps": null,
           "stamps": {"b": "2026-01-02T00:00:00Z", "c": "2026-01-03T00:00:00Z", "b": "2026-01-04T00:00:00Z",
                      "c": null}})",
       [](const Doc& d) {
         // Null clears "a", the second "b" overwrites the first and the null "c" is dropped,
         // leaving one entry out of four keys.
         ASSERT_EQ(d.stamps.size(), 1u);
         EXPECT_EQ(FormatRFC3339(d.stamps.at("b")), "2026-01-04T00:00:00Z");
       }},
      {"names match without regard to case", R"({"ALWAYS": "up"})",
       [](const Doc& d) { EXPECT_EQ(d.always, "up"); }},
  };
  for (const Case& c : cases) {
    // Adds the case's description to any failure, including those raised inside check.
    SCOPED_TRACE(c.what);
    // A fresh Doc for each case, because decoding leaves members that the text does not mention as
    // they were.
    Doc d;
    const Status st = DecodeRecordText<Doc>(c.text, &d, DocFields);
    ASSERT_TRUE(st) << st.error().message();
    c.check(d);
  }
}

TEST(JsonRecord, WrongKindsAreErrorsNamingTheMember) {
  // Shared by all the decodes below, which is fine as only the returned status is looked at.
  Doc d;
  Status st = DecodeRecordText<Doc>(R"({"tags": [1]})", &d, DocFields);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), R"(json: campo "tags": esperado lista de textos, encontrado número)");
  st = DecodeRecordText<Doc>(R"({"extra": 1})", &d, DocFields);
  EXPECT_FALSE(st);
  st = DecodeRecordText<Doc>(R"({"stamps": ["2026-01-01T00:00:00Z"]})", &d, DocFields);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), R"(json: campo "stamps": esperado objeto, encontrado lista)");
  st = DecodeRecordText<Doc>(R"({"stamps": {"stable": 5}})", &d, DocFields);
  ASSERT_FALSE(st);
  // For a map entry the message gives the path, member name and key joined by a dot.
  EXPECT_EQ(st.error().message(), R"(json: campo "stamps.stable": esperado instante RFC 3339, encontrado número)");
  // Null is an error only for the whole document; as a list element or map entry, DecodeItem
  // accepts it and leaves the item as it is.
  st = DecodeRecordText<Doc>("null", &d, DocFields);
  EXPECT_FALSE(st);
}

}  // namespace
}  // namespace kelvo::json
