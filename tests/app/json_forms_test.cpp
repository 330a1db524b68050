/*
 * Tests the conversions between JSON and the YAML value model, and the JSON forms of the records
 * and payloads sent out. json_to_yaml maps each JSON kind to a YAML kind and sorts object keys by
 * bytes. yaml_mapping_to_json turns every key into text, merges keys whose texts coincide, and
 * refuses keys that have no text form, even deep inside a value. The record forms, schema parsing
 * in its object and array shapes, and the payload texts are compared with exact strings, so key
 * order and number formatting are part of what is tested.
 */
#include "app/private/json_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "support/meetings_expected.h"

namespace velmor {
namespace {

using nlohmann::ordered_json;
using test::MEETINGS;

// The names of every property type, in the order that unknown-variant errors list them.
constexpr std::string_view ALL_NAMES =
    "expected one of `text`, `number`, `select`, `multiselect`, `date`, `checkbox`, `url`";
// A float NaN, used to check that a level which is not a number is written as null.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// Builds a mapping in the order given, so each test controls the order of its entries.
YamlMapping mapping_of(std::vector<std::pair<YamlValue, YamlValue>> entries) {
  YamlMapping m;
  for (auto& [k, v] : entries) m.push_back(std::move(k), std::move(v));
  return m;
}

YamlValue str(const char* s) { return YamlValue::string(s); }

// Integers stay integers while they fit int64, and then while they fit uint64.
// 18446744073709551616 is one more than the uint64 maximum, so it becomes a float. Numbers written
// with a point or an exponent, such as 3.0 and 1e2, are floats even when they are whole.
TEST(JsonToYaml, ConvertsEachKindOfValue) {
  struct Case {
    const char* json;
    YamlValue expected;
  };
  const Case cases[] = {
      {"null", YamlValue::null()},
      {"true", YamlValue::boolean(true)},
      {"3", YamlValue::integer(3)},
      {"-9223372036854775808", YamlValue::integer(std::numeric_limits<int64_t>::min())},
      {"18446744073709551615", YamlValue::uinteger(std::numeric_limits<uint64_t>::max())},
      {"18446744073709551616", YamlValue::floating(18446744073709551616.0)},
      {"3.5", YamlValue::floating(3.5)},
      {"3.0", YamlValue::floating(3.0)},
      {"1e2", YamlValue::floating(100.0)},
      {"\"x\"", str("x")},
      {"[\"a\", 1, null]",
       YamlValue::sequence({str("a"), YamlValue::integer(1), YamlValue::null()})},
      // Keys come out in ascending byte order, not the order sent; bytes
      // above 0x7f sort after ASCII.
      {R"({"b": 1, "a": 2, "é": 3, "Z": {"y": [], "x": true}})",
       YamlValue::mapping(mapping_of({
           {str("Z"), YamlValue::mapping(mapping_of({{str("x"), YamlValue::boolean(true)},
                                                     {str("y"), YamlValue::sequence({})}}))},
           {str("a"), YamlValue::integer(2)},
           {str("b"), YamlValue::integer(1)},
           {str("é"), YamlValue::integer(3)},
       }))},
  };
  for (const auto& c : cases) {
    YamlValue got = json_to_yaml(ordered_json::parse(c.json));
    EXPECT_TRUE(got == c.expected) << c.json;
    // The kind is checked apart from equality, so each case pins down both the value and which
    // kind it became.
    EXPECT_EQ(got.kind(), c.expected.kind()) << c.json;
  }
}

// Keys become text: 3 as "3", false as "false", 1.5 as "1.5". Infinite and NaN floats become null,
// and a tagged value becomes a one-member object keyed by its tag. Nested mappings keep their
// insertion order (z before a), unlike the sorted keys of json_to_yaml.
TEST(YamlToJson, WritesKeysAsTextAndValuesAsTheirJsonForm) {
  const double inf = std::numeric_limits<double>::infinity();
  YamlMapping m = mapping_of({
      {str("title"), str("Plano")},
      {YamlValue::integer(3), str("three")},
      {YamlValue::uinteger(18446744073709551615u), YamlValue::null()},
      {YamlValue::boolean(false), YamlValue::integer(-4)},
      {YamlValue::floating(1.5), YamlValue::floating(2.25)},
      {str("inf"), YamlValue::floating(inf)},
      {str("nan"), YamlValue::floating(std::nan(""))},
      {str("tagged"), YamlValue::tagged("!select", str("Aberto"))},
      {str("list"), YamlValue::sequence({YamlValue::integer(1), str("b")})},
      {str("nested"), YamlValue::mapping(mapping_of({{str("z"), str("1")}, {str("a"), str("2")}}))},
  });
  auto j = yaml_mapping_to_json(m);
  ASSERT_TRUE(j.ok()) << j.error();
  EXPECT_EQ(j->dump(),
            R"({"title":"Plano","3":"three","18446744073709551615":null,"false":-4,"1.5":2.25,)"
            R"("inf":null,"nan":null,"tagged":{"!select":"Aberto"},"list":[1,"b"],)"
            R"("nested":{"z":"1","a":"2"}})");
}

// Keys whose texts coincide make one member: the first one's place, the
// last one's value; with many keys the order still stands.
TEST(YamlToJson, RepeatedMemberNamesKeepTheFirstPlace) {
  YamlMapping m = mapping_of({
      {YamlValue::integer(1), str("a")},
      {str("b"), str("x")},
      {str("1"), str("c")},
      {YamlValue::boolean(true), str("d")},
      {str("true"), str("e")},
  });
  auto j = yaml_mapping_to_json(m);
  ASSERT_TRUE(j.ok()) << j.error();
  // Integer 1 and string "1" make one member, in the first one's place, with the last value "c";
  // true and "true" likewise end as "e".
  EXPECT_EQ(j->dump(), R"({"1":"c","b":"x","true":"e"})");
  EXPECT_EQ((*j)["b"], "x");  // the object's own lookup still finds members

  // 20000 integer keys go in from 20000 down to 1, then "7" again. The object keeps 20000 members,
  // from "20000" first to "1" last, and "7" holds the later value.
  YamlMapping many;
  constexpr int KEYS = 20000;
  for (int i = KEYS; i > 0; --i) many.push_back(YamlValue::integer(i), YamlValue::integer(-i));
  many.push_back(str("7"), str("last"));
  auto big = yaml_mapping_to_json(many);
  ASSERT_TRUE(big.ok());
  ASSERT_EQ(big->size(), static_cast<size_t>(KEYS));
  EXPECT_EQ(big->begin().key(), std::to_string(KEYS));
  EXPECT_EQ((*big)["7"], "last");
  EXPECT_EQ(std::prev(big->end()).key(), "1");
}

// Null, sequence, mapping and tagged keys have no text form. A float key is refused only when it
// is not finite.
TEST(YamlToJson, RefusesKeysWithoutTextForm) {
  struct Case {
    const char* name;
    YamlValue key;
    const char* message;
  };
  const Case cases[] = {
      {"null", YamlValue::null(), "key must be a string"},
      {"sequence", YamlValue::sequence({str("a")}), "key must be a string"},
      {"mapping", YamlValue::mapping(mapping_of({{str("a"), str("b")}})), "key must be a string"},
      {"tagged", YamlValue::tagged("!t", str("a")), "key must be a string"},
      {"infinite float", YamlValue::floating(std::numeric_limits<double>::infinity()),
       "float key must be finite"},
  };
  // Each bad key is tried both at the top and inside a mapping within a sequence; the error text
  // is the same either way.
  for (const auto& c : cases) {
    // Also when the bad key sits deep inside a value.
    YamlMapping inner = mapping_of({{c.key, str("v")}});
    for (const auto& m :
         {inner, mapping_of({{str("outer"), YamlValue::sequence({YamlValue::mapping(inner)})}})}) {
      auto j = yaml_mapping_to_json(m);
      ASSERT_FALSE(j.ok()) << c.name;
      EXPECT_EQ(j.error(), c.message) << c.name;
    }
  }
}

// page_to_json gives rel_path, id, title, body and meta, in that order. meta goes through
// yaml_mapping_to_json, so the integer key 7 becomes "7", and a null key makes the whole page fail
// with that conversion's error.
TEST(RecordForms, KeepTheirKeyOrder) {
  Page page{
      "pages/a.md", "01J0000000000000000000000A", "A", "body\n",
      mapping_of({{str("title"), str("A")}, {YamlValue::integer(7), YamlValue::boolean(true)}})};
  auto text = page_to_json(page);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, R"({"rel_path":"pages/a.md","id":"01J0000000000000000000000A","title":"A",)"
                   R"("body":"body\n","meta":{"title":"A","7":true}})");

  page.meta = mapping_of({{YamlValue::null(), str("x")}});
  auto bad = page_to_json(page);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "key must be a string");

  // tree_node_json writes the children recursively, and a node without children gets an empty
  // list.
  TreeNode tree{"pages/a.md", "A", {TreeNode{"pages/a/b.md", "B", {}}}};
  EXPECT_EQ(tree_node_json(tree).dump(),
            R"({"rel_path":"pages/a.md","title":"A","children":[)"
            R"({"rel_path":"pages/a/b.md","title":"B","children":[]}]})");

  // An empty id is written as an empty string rather than left out.
  Row row{"databases/m/r.md", "", "R", mapping_of({{str("Status"), str("Aberto")}})};
  auto rj = row_json(row);
  ASSERT_TRUE(rj.ok());
  EXPECT_EQ(rj->dump(),
            R"({"rel_path":"databases/m/r.md","id":"","title":"R","props":{"Status":"Aberto"}})");

  // database_info_to_json gives the dir, the schema in its reply form, and the row count.
  DatabaseInfo info{"m", Schema{"M", {Property{"Status", PropertyType::Select, {"a"}}}}, 2};
  EXPECT_EQ(database_info_to_json(info),
            R"({"dir":"m","schema":{"name":"M","properties":[)"
            R"({"name":"Status","type":"select","options":["a"]}]},"row_count":2})");
}

// The byte 0xff is not valid UTF-8; it is replaced by U+FFFD (bytes EF BF BD), so the error text
// can still be dumped. A vault error becomes its display text, quoted.
TEST(DumpJson, ReplacesInvalidUtf8InsteadOfFailing) {
  EXPECT_EQ(command_error_from_text("bad \xff byte"), "\"bad \xEF\xBF\xBD byte\"");
  EXPECT_EQ(command_error_from_vault_error(VaultError::not_found("pages/x.md")),
            "\"not found: pages/x.md\"");
}

TEST(SearchHitJson, HasItsThreeKeysInOrder) {
  SearchHit hit{"pages/a.md", "Ação", "«a» b…"};
  EXPECT_EQ(search_hit_to_json(hit).dump(),
            R"({"rel_path":"pages/a.md","title":"Ação","snippet":"«a» b…"})");
}

// Properties without options carry no options key; Status has three options and keeps all of them.
TEST(SchemaJson, ReplyFormLeavesEmptyOptionsOut) {
  EXPECT_EQ(schema_to_json(MEETINGS).dump(),
            R"({"name":"Meetings","properties":[{"name":"Date","type":"date"},)"
            R"({"name":"Attendees","type":"multiselect"},)"
            R"({"name":"Status","type":"select","options":["Agendada","Realizada","Cancelada"]},)"
            R"({"name":"Project","type":"text"}]})");
}

// Covers the full object form and the array form, where a property is [name, type] or [name, type,
// options]. It also covers an object whose keys come in another order with extras, which are
// ignored, and whose type is written as {"url": null}. The last case is an array with no
// properties.
TEST(SchemaJson, BothShapesAtEachLevel) {
  struct Case {
    std::string_view json;
    Schema expected;
  } cases[] = {
      {R"({"name":"Meetings","properties":[{"name":"Date","type":"date"},
          {"name":"Attendees","type":"multiselect"},
          {"name":"Status","type":"select","options":["Agendada","Realizada","Cancelada"]},
          {"name":"Project","type":"text"}]})",
       MEETINGS},
      {R"(["Meetings",[["Date","date"],["Attendees","multiselect"],
          ["Status","select",["Agendada","Realizada","Cancelada"]],["Project","text"]]])",
       MEETINGS},
      {R"({"properties":[{"type":{"url":null},"name":"Link","extra":1}],"name":"L","x":[]})",
       {"L", {{"Link", PropertyType::Url, {}}}}},
      {R"(["E",[]])", {"E", {}}},
  };
  for (const Case& c : cases) {
    auto s = schema_from_json(ordered_json::parse(c.json));
    ASSERT_TRUE(s.ok()) << c.json << ": " << s.error();
    EXPECT_EQ(s.value(), c.expected) << c.json;
  }
  // The reply form reads back as the same schema.
  auto back = schema_from_json(schema_to_json(MEETINGS));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), MEETINGS);
}

// Messages are matched as substrings. A schema array must have exactly 2 elements, and a property
// array 2 or 3. Type names are case-sensitive. A type given as an object must have a single key
// naming a type, with a null value.
TEST(SchemaJson, Refusals) {
  struct Case {
    std::string_view json;
    std::string message;
  } cases[] = {
      {R"("Meetings")", "invalid type: string \"Meetings\", expected struct Schema"},
      {"3", "invalid type: integer `3`, expected struct Schema"},
      {"null", "invalid type: null, expected struct Schema"},
      {R"({"properties":[]})", "missing field `name`"},
      {R"({"name":"x"})", "missing field `properties`"},
      {R"({"name":3,"properties":[]})", "invalid type: integer `3`, expected a string"},
      {R"({"name":"x","properties":{}})", "invalid type: map, expected a sequence"},
      {"[]", "invalid length 0, expected struct Schema with 2 elements"},
      {R"(["x"])", "invalid length 1, expected struct Schema with 2 elements"},
      {R"(["x",[],1])", "invalid length 3, expected fewer elements in array"},
      {R"(["x",[["a"]]])", "invalid length 1, expected struct Property with 3 elements"},
      {R"(["x",[["a","text",[],1]]])", "invalid length 4, expected fewer elements in array"},
      {R"(["x",["a"]])", "invalid type: string \"a\", expected struct Property"},
      {R"(["x",[{"type":"text"}]])", "missing field `name`"},
      {R"(["x",[{"name":"a"}]])", "missing field `type`"},
      {R"(["x",[{"name":"a","type":"text","options":null}]])",
       "invalid type: null, expected a sequence"},
      {R"(["x",[{"name":"a","type":"text","options":[1]}]])",
       "invalid type: integer `1`, expected a string"},
      {R"(["x",[["a","Text"]]])", "unknown variant `Text`, " + std::string(ALL_NAMES)},
      {R"(["x",[["a",{"bogus":null}]]])", "unknown variant `bogus`"},
      {R"(["x",[["a",{"url":1}]]])", "invalid type: integer `1`, expected unit"},
      {R"(["x",[["a",{"url":null,"text":null}]]])", "expected map with a single key"},
      {R"(["x",[["a",true]]])", "invalid type: boolean `true`"},
  };
  for (const Case& c : cases) {
    auto s = schema_from_json(ordered_json::parse(c.json));
    ASSERT_FALSE(s.ok()) << c.json;
    EXPECT_NE(s.error().find(c.message), std::string::npos) << c.json << " gave: " << s.error();
  }
}

TEST(Payloads, ExactJsonText) {
  EXPECT_EQ(audio_level_payload(0.1f, 0.2f),
            R"({"mic":0.10000000149011612,"sys":0.20000000298023224})");
  EXPECT_EQ(audio_level_payload(0.0f, NaN), R"({"mic":0.0,"sys":null})");
  EXPECT_EQ(recording_status_payload("error: sem \"áudio\""),
            R"({"state":"error: sem \"áudio\""})");
  EXPECT_EQ(rec_status_json("databases/meetings/kickoff.md", 59),
            R"({"rel_path":"databases/meetings/kickoff.md","elapsed_secs":59})");
}

}  // namespace
}  // namespace velmor
