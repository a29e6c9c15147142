/*
 * Exercises the JSON layer through its public interface: parsing text into Value trees, decoding
 * objects into a sample record, and writing indented text. Most checks are tables of input and
 * expected result, with error messages compared word for word, so rewording a message or shifting
 * a reported column breaks them. The reader tests share Record and its DecodeRecord helper, which
 * bind one field of nearly every kind. The last test joins both directions by parsing what Writer
 * produced.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::json {
namespace {

TEST(JsonParse, KeepsMembersInOrderWithRepeats) {
  auto v = Parse(R"({"b": 1, "a": "x", "b": [true, null], "c": {}})");
  ASSERT_TRUE(v) << v.error().message();
  ASSERT_TRUE(v->is_object());
  const auto& m = v->members();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].name, "b");
  EXPECT_EQ(m[1].name, "a");
  EXPECT_EQ(m[2].name, "b");
  EXPECT_EQ(m[3].name, "c");
  EXPECT_EQ(m[1].value.string(), "x");
  ASSERT_NE(v->Find("b"), nullptr);
  EXPECT_TRUE(v->Find("b")->is_array()) << "Find gives the later of repeated members";
  EXPECT_EQ(v->Find("b")->items().size(), 2u);
  // Find compares names exactly; ignoring case belongs to ObjectReader.
  EXPECT_EQ(v->Find("B"), nullptr);
  EXPECT_TRUE(v->Find("c")->is_object());
}

TEST(JsonParse, Numbers) {
  struct Case {
    std::string text;
    bool integer;
    std::optional<int64_t> i64;
    std::optional<uint64_t> u64;
  };
  // The limits are taken from both sides. 9223372036854775807 fits both types, one more fits the
  // unsigned type alone, and 18446744073709551616 fits neither yet still counts as an integer
  // literal. Negative numbers and "-0" have no unsigned value.
  const Case cases[] = {
      {"0", true, 0, 0},
      {"-0", true, 0, std::nullopt},
      {"42", true, 42, 42},
      {"-7", true, -7, std::nullopt},
      {"1.0", false, std::nullopt, std::nullopt},
      {"1e2", false, std::nullopt, std::nullopt},
      {"1E2", false, std::nullopt, std::nullopt},
      {"9223372036854775807", true, INT64_MAX, 9223372036854775807u},
      {"9223372036854775808", true, std::nullopt, 9223372036854775808u},
      {"-9223372036854775808", true, INT64_MIN, std::nullopt},
      {"18446744073709551615", true, std::nullopt, UINT64_MAX},
      {"18446744073709551616", true, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = Parse(c.text);
    ASSERT_TRUE(v) << v.error().message();
    ASSERT_EQ(v->type(), Value::Type::kNumber);
    EXPECT_EQ(v->integer_literal(), c.integer);
    EXPECT_EQ(v->as_int64(), c.i64);
    EXPECT_EQ(v->as_uint64(), c.u64);
    // The literal must survive unchanged, "-0" and "1E2" included, because error messages quote
    // it.
    EXPECT_EQ(v->number_text(), c.text);
  }
}

TEST(JsonParse, Strings) {
  struct Case {
    std::string text, want;
  };
  // The replacement goes byte by byte: \xE2\x82 starts a three-byte sequence that the closing
  // quote cuts short, so \xE2 is replaced alone and then the stray \x82, giving two marks. The
  // literal "a\xff" "b" is split because \xffb would be read as one hex escape.
  const Case cases[] = {
      {R"("versão")", "versão"},
      {R"("a\u00e7\n\"\\\/")", "aç\n\"\\/"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      // Invalid UTF-8 reads as U+FFFD, one per bad byte.
      {"\"a\xff" "b\"", "a\xEF\xBF\xBD" "b"},
      {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message();
    EXPECT_EQ(v->string(), c.want) << c.text;
  }
}

TEST(JsonParse, Rejects) {
  struct Case {
    std::string text, message;
  };
  // Columns point at the offending character, counted from 1 in bytes: in the second line of the
  // fifth case, two spaces, "a", the colon and a space fill columns 1 to 7, so x is at 8. Strings
  // holding a NUL are built with an explicit length, since a plain C string would end there; the
  // 17 covers twelve characters, the NUL and "junk".
  const Case cases[] = {
      {"", "json: fim inesperado do texto"},
      {"   ", "json: fim inesperado do texto"},
      {"{", "json: fim inesperado do texto"},
      {R"({"a": 1)", "json: fim inesperado do texto"},
      {"{\n  \"a\": x}", "json: sintaxe inválida na linha 2, coluna 8"},
      {"[1,]", "json: sintaxe inválida na linha 1, coluna 4"},
      {"{} x", "json: sintaxe inválida na linha 1, coluna 4"},
      {"{}{}", "json: sintaxe inválida na linha 1, coluna 3"},
      {"{'a': 1}", "json: sintaxe inválida na linha 1, coluna 2"},
      {"\xEF\xBB\xBF{}", "json: marca de ordem de bytes (BOM) no início do texto"},
      {std::string("{\"a\":\"\x01\"}"), "json: sintaxe inválida na linha 1, coluna 7"},
      // The document is the whole input: a NUL byte does not end it.
      {std::string("{\"schema\":1}\0junk", 17), "json: sintaxe inválida na linha 1, coluna 13"},
      {std::string("{}\n\0", 4), "json: sintaxe inválida na linha 2, coluna 1"},
      {std::string("\0", 1), "json: sintaxe inválida na linha 1, coluna 1"},
      {std::string("{\"a\":\"x\0y\"}", 11), "json: sintaxe inválida na linha 1, coluna 8"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message(), c.message) << c.text;
  }
}

TEST(JsonParse, NestingLimit) {
  // The limit is tested before a container is pushed: the 1000th bracket finds 999 open and
  // passes, the 1001st finds 1000 and fails.
  const auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(Parse(nested(1000)));
  auto deep = Parse(nested(1001));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "json: aninhamento maior que 1000 níveis");
  // Parsing stops at the 1001st bracket, so the missing closing brackets are never reached.
  EXPECT_FALSE(Parse(std::string(200000, '['))) << "a huge unclosed document fails cleanly";
}

struct Inner {
  std::string a;
  std::string b;
};

struct Record {
  std::string name;
  // Bound as "Name", which differs from the field above by case alone, so a test can tell which of
  // the two a member reached.
  std::string other;
  bool flag = false;
  int64_t size = 0;
  int count = 0;
  Instant at;
  std::optional<Instant> when;
  std::optional<std::vector<std::string>> tags;
  Inner inner;
  std::vector<Inner> list;
  std::map<std::string, Inner> map;
};

// Writes over whatever `out` already holds and resets nothing. That is why a repeated "inner"
// merges into one record, while List and Map, which pass a new Inner, start from empty texts.
Status DecodeInner(const Value& v, Inner* out) {
  // The temporary reader lives until the end of this full expression, which covers the chained
  // calls and Decode.
  return ObjectReader().String("a", &out->a).String("b", &out->b).Decode(v);
}

Status DecodeRecord(std::string_view text, Record* r) {
  // The bindings point into `*r` and the lambda captures `r` itself; both are used up before this
  // function returns, so the reader never outlives the record.
  ObjectReader reader;
  reader.String("name", &r->name)
      .String("Name", &r->other)
      .Bool("flag", &r->flag)
      .Int64("size", &r->size)
      .Int("count", &r->count)
      .Time("at", &r->at)
      .OptionalTime("when", &r->when)
      .StringList("tags", &r->tags)
      .Object("inner", [r](const Value& v) { return DecodeInner(v, &r->inner); })
      .List<Inner>("list", &r->list, DecodeInner)
      .Map<Inner>("map", &r->map, DecodeInner);
  return reader.DecodeText(text);
}

TEST(JsonObjectReader, MatchesNames) {
  struct Case {
    std::string text, name, other;
  };
  // In the fourth case "nAmE" falls back to the first field and writes "x", then the exact "name"
  // overwrites it with "y". In the last, the escaped NUL makes a five-character name that must
  // match neither field.
  const Case cases[] = {
      {R"({"name": "x"})", "x", ""},
      {R"({"Name": "x"})", "", "x"},      // an exact match wins
      {R"({"NAME": "x"})", "x", ""},      // else the first field equal ignoring case
      {R"({"nAmE": "x", "name": "y"})", "y", ""},
      {R"({"name": "x", "NAME": "y"})", "y", ""},  // later member wins
      {R"({"name": "x", "name": null})", "x", ""},  // null leaves it
      {R"({"nome": "x", "name\u0000": "y"})", "", ""},
  };
  for (const auto& c : cases) {
    // A new record per case, so an empty text means the field was not written.
    Record r;
    ASSERT_TRUE(DecodeRecord(c.text, &r)) << c.text;
    EXPECT_EQ(r.name, c.name) << c.text;
    EXPECT_EQ(r.other, c.other) << c.text;
  }
}

TEST(JsonObjectReader, DecodesEveryKind) {
  Record r;
  // Set to something other than the default, or a null that wrongly stored 0 would go unnoticed.
  r.count = 9;
  const auto st = DecodeRecord(R"({
    "flag": true, "size": -9223372036854775808,
    "count": null, "at": "2026-12-14T02:37:00-03:00", "when": "2026-12-14T05:37:00Z",
    "tags": ["a", "b"], "unknown": {"deep": [1, 2, {"x": null}]},
    "inner": {"a": "1"}, "inner": {"b": "2"},
    "list": [{"a": "x"}, {"b": "y"}],
    "map": {"p": {"a": "1"}, "q": {"a": "2"}, "p": {"b": "3"}}
  })", &r);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_TRUE(r.flag);
  EXPECT_EQ(r.size, INT64_MIN);
  EXPECT_EQ(r.count, 9) << "null leaves the field";
  EXPECT_EQ(FormatRFC3339(r.at), "2026-12-14T02:37:00-03:00");
  ASSERT_TRUE(r.when);
  // 02:37 at -03:00 and 05:37 in UTC are the same moment, so equality must ignore the offset,
  // although formatting above keeps it.
  EXPECT_EQ(*r.when, r.at);
  EXPECT_EQ(r.tags, (std::vector<std::string>{"a", "b"}));
  // A repeated nested object is decoded into the same record again.
  EXPECT_EQ(r.inner.a, "1");
  EXPECT_EQ(r.inner.b, "2");
  ASSERT_EQ(r.list.size(), 2u);
  EXPECT_EQ(r.list[1].b, "y");
  // Three members but two distinct keys, since "p" occurs twice.
  ASSERT_EQ(r.map.size(), 2u);
  EXPECT_EQ(r.map["p"].a, "") << "a repeated key replaces the entry";
  EXPECT_EQ(r.map["p"].b, "3");
}

TEST(JsonObjectReader, ListsKeepAbsentApartFromEmpty) {
  Record r;
  // Both lists start filled, so the test can see null take their contents away.
  r.tags = std::vector<std::string>{"old"};
  r.list = {Inner{"x", "y"}};
  ASSERT_TRUE(DecodeRecord(R"({"tags": null, "list": null})", &r));
  EXPECT_FALSE(r.tags.has_value());
  EXPECT_TRUE(r.list.empty());
  ASSERT_TRUE(DecodeRecord(R"({"tags": []})", &r));
  ASSERT_TRUE(r.tags.has_value());
  EXPECT_TRUE(r.tags->empty());
  // An optional instant treats null differently from an optional list: the value stays instead of
  // becoming absent.
  r.when = Instant::FromUnix(5);
  ASSERT_TRUE(DecodeRecord(R"({"when": null})", &r));
  EXPECT_EQ(r.when, Instant::FromUnix(5));
}

TEST(JsonObjectReader, Rejects) {
  struct Case {
    std::string text, message;
  };
  // Where the message names a field depends on who finds the error. "list": {} is refused by List
  // itself, which knows its name, whereas "inner": [] is refused by the nested reader's Decode,
  // which names none. For "tags": [1] the kind reported is that of the element, not of the list.
  const Case cases[] = {
      {"null", "json: esperado objeto, encontrado null"},
      {"[]", "json: esperado objeto, encontrado lista"},
      {R"({"size": 1.0})", R"(json: campo "size": o número 1.0 não é inteiro)"},
      {R"({"size": 1e2})", R"(json: campo "size": o número 1e2 não é inteiro)"},
      {R"({"size": "1"})", R"(json: campo "size": esperado número inteiro, encontrado texto)"},
      {R"({"size": 9223372036854775808})", R"(json: campo "size": o número 9223372036854775808 está fora do intervalo)"},
      {R"({"count": 2147483648})", R"(json: campo "count": o número 2147483648 está fora do intervalo)"},
      {R"({"flag": 1})", R"(json: campo "flag": esperado booleano, encontrado número)"},
      {R"({"name": 1})", R"(json: campo "name": esperado texto, encontrado número)"},
      {R"({"tags": [1]})", R"(json: campo "tags": esperado lista de textos, encontrado número)"},
      {R"({"tags": "a"})", R"(json: campo "tags": esperado lista, encontrado texto)"},
      {R"({"at": 5})", R"(json: campo "at": esperado instante RFC 3339, encontrado número)"},
      {R"({"at": "ontem"})", R"(json: campo "at": instante RFC 3339 inválido: "ontem")"},
      {R"({"inner": []})", R"(json: esperado objeto, encontrado lista)"},
      {R"({"map": {"p": 1}})", R"(json: esperado objeto, encontrado número)"},
      {R"({"list": {}})", R"(json: campo "list": esperado lista, encontrado objeto)"},
      {R"({"name": "x",})", "json: sintaxe inválida na linha 1, coluna 14"},
  };
  for (const auto& c : cases) {
    Record r;
    auto st = DecodeRecord(c.text, &r);
    ASSERT_FALSE(st) << c.text;
    EXPECT_EQ(st.error().message(), c.message) << c.text;
  }
}

TEST(JsonWriter, IndentedLayout) {
  Writer w;
  w.BeginObject();
  w.Key("name");
  w.String("a");
  w.Key("empty");
  w.StringList({});
  w.Key("list");
  w.StringList({"x", "y"});
  w.Key("obj");
  w.BeginObject();
  w.EndObject();
  w.Key("nested");
  // Holds an object and then an empty array, which checks the comma and the indentation between
  // elements that are containers themselves.
  w.BeginArray();
  w.BeginObject();
  w.Key("n");
  w.Int(-3);
  w.Key("u");
  w.Int(INT64_MAX);
  w.EndObject();
  w.BeginArray();
  w.EndArray();
  w.EndArray();
  w.Key("ok");
  w.Bool(false);
  w.Key("none");
  w.Null();
  w.Key("at");
  // The offset is in seconds: -10800 is three hours behind UTC, so 05:37 UTC is written as 02:37.
  w.Time(Instant::FromUnix(1797226620).In(-10800));
  w.EndObject();
  // The expected text ends at the closing brace, as the final line feed is left to the caller.
  EXPECT_EQ(w.Take(),
            "{\n"
            "  \"name\": \"a\",\n"
            "  \"empty\": [],\n"
            "  \"list\": [\n"
            "    \"x\",\n"
            "    \"y\"\n"
            "  ],\n"
            "  \"obj\": {},\n"
            "  \"nested\": [\n"
            "    {\n"
            "      \"n\": -3,\n"
            "      \"u\": 9223372036854775807\n"
            "    },\n"
            "    []\n"
            "  ],\n"
            "  \"ok\": false,\n"
            "  \"none\": null,\n"
            "  \"at\": \"2026-12-14T02:37:00-03:00\"\n"
            "}");
}

TEST(JsonWriter, TopLevelScalarsAndEmptyObject) {
  Writer a;
  // With no container open, a value must come out without a comma, line break or indentation.
  a.String("x");
  EXPECT_EQ(a.Take(), "\"x\"");
  Writer b;
  b.BeginObject();
  b.EndObject();
  EXPECT_EQ(b.Take(), "{}");
}

TEST(JsonWriter, QuoteString) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"q\"b\\s", R"("q\"b\\s")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"versão ç €", "\"versão ç €\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"a\xff" "b", R"("a\ufffdb")"},
      {"\xE2\x82", R"("\ufffd\ufffd")"},
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteString(c.in), c.want) << c.in;
}

TEST(JsonWriter, RoundTripThroughParse) {
  const char kTricky[] = "<tag> & \"q\" \\ \n\x01 versão \xE2\x80\xA8 \x00 end";
  // sizeof counts the NUL inside the text, where strlen would stop, and the 1 removes the
  // terminator.
  const std::string tricky(kTricky, sizeof(kTricky) - 1);
  Writer w;
  w.BeginObject();
  w.Key("k<");
  w.String(tricky);
  w.EndObject();
  // Parse refuses a raw NUL or \x01 inside a string, so success here also shows that the writer
  // escaped them.
  auto v = Parse(w.text());
  ASSERT_TRUE(v) << v.error().message();
  // The key contains < so that escaping of member names is checked as well as that of values.
  ASSERT_NE(v->Find("k<"), nullptr);
  EXPECT_EQ(v->Find("k<")->string(), tricky);
}

}  // namespace
}  // namespace kelvo::json
