/*
 * Checks the schema's YAML form in both directions. schema_to_yaml must produce exact text,
 * leaving out empty options and quoting each string by one style rule. schema_from_yaml must read
 * that text back to an equal Schema. The reader also accepts other YAML syntax for the same data,
 * and refuses bad input with a message naming the field path and the position.
 */
#include "vault/schema.h"

#include <gtest/gtest.h>

#include "support/meetings_expected.h"

namespace velmor {
namespace {

using test::MEETINGS;
using test::MEETINGS_YAML;

// Every unknown-variant message ends with this list, which follows the order of the PropertyType
// values.
constexpr std::string_view ALL_NAMES =
    "expected one of `text`, `number`, `select`, `multiselect`, `date`, `checkbox`, `url`";

TEST(SchemaYaml, MeetingsFileIsExactAndReadsBack) {
  EXPECT_EQ(schema_to_yaml(MEETINGS), MEETINGS_YAML);
  auto back = schema_from_yaml(MEETINGS_YAML);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), MEETINGS);
}

TEST(SchemaYaml, EmptyListsLayout) {
  EXPECT_EQ(schema_to_yaml(Schema{"Vazio", {}}), "name: Vazio\nproperties: []\n");
  // Empty options leave the key out.
  EXPECT_EQ(schema_to_yaml(Schema{"X", {{"Tags", PropertyType::Select, {}}}}),
            "name: X\nproperties:\n- name: Tags\n  type: select\n");
}

// Every text goes out by the writer's string style rule and reads back unchanged.
TEST(SchemaYaml, TextsRoundTripWithTheirStyle) {
  // Texts that would read as a number, boolean or null, empty texts, and texts holding ": " or a
  // quote are single-quoted. A tab forces double quotes, while yes and dates stay plain.
  struct Case {
    std::string text;
    std::string written;  // as it stands after "name: "; empty: only the round trip
  } cases[] = {
      {"Agendada", "Agendada"},
      {"Decisões", "Decisões"},
      {"2024-05-01", "2024-05-01"},
      {"yes", "yes"},
      {"001", "'001'"},
      {"12", "'12'"},
      {"true", "'true'"},
      {"null", "'null'"},
      {"", "''"},
      {"a: b", "'a: b'"},
      {"'quoted'", "'''quoted'''"},
      {"tab\there", "\"tab\\there\""},
      {"linha 1\nlinha 2", ""},
      {"fim\n", ""},
      {"  espaços\ne mais\n\n", ""},
  };
  // Each text serves as the schema name, the property name and the first option, and must show the
  // same written form in all three places.
  for (const Case& c : cases) {
    Schema s{c.text, {{c.text, PropertyType::Select, {c.text, "b"}}}};
    std::string yaml = schema_to_yaml(s);
    if (!c.written.empty()) {
      EXPECT_TRUE(yaml.starts_with("name: " + c.written + "\n")) << yaml;
      EXPECT_NE(yaml.find("- name: " + c.written + "\n"), std::string::npos) << yaml;
      EXPECT_NE(yaml.find("  - " + c.written + "\n"), std::string::npos) << yaml;
    } else {
      // Texts with line breaks are written as block scalars.
      EXPECT_TRUE(yaml.starts_with("name: |")) << yaml;
    }
    auto back = schema_from_yaml(yaml);
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error() << "\n" << yaml;
    EXPECT_EQ(back.value(), s) << yaml;
  }
}

TEST(SchemaYaml, ReaderAcceptsOtherSyntax) {
  struct Case {
    std::string_view text;
    Schema expected;
  } cases[] = {
      {"{name: P, properties: [{name: A, type: url, options: [1, true]}]}",
       {"P", {{"A", PropertyType::Url, {"1", "true"}}}}},
      {"# comment\nname: 2024\nproperties:\n", {"2024", {}}},
      {"name: 'x'\ndescription: ignored\nproperties:\n- name: B\n  type: !select\n  extra: 1\n"
       "  options:\n",
       {"x", {{"B", PropertyType::Select, {}}}}},
      {"name: A\nproperties:\n- &p {name: C, type: \"checkbox\"}\n- *p\n",
       {"A", {{"C", PropertyType::Checkbox, {}}, {"C", PropertyType::Checkbox, {}}}}},
      {"---\nname: N\nproperties: []\n...\n", {"N", {}}},
  };
  // The reader accepts flow style, comments, quoted and tagged scalars, anchors and aliases,
  // document markers and unknown fields. Scalar options such as 1 and true become strings.
  for (const Case& c : cases) {
    auto s = schema_from_yaml(c.text);
    ASSERT_TRUE(s.ok()) << c.text << ": " << s.error();
    EXPECT_EQ(s.value(), c.expected) << c.text;
  }
}

TEST(SchemaYaml, ReaderRefusals) {
  struct Case {
    std::string_view text;
    std::string message;  // the fixed text inside the reader's position and path
  } cases[] = {
      {"", ""},
      {"# only a comment\n", ""},
      {"name: a\nproperties: []\n---\nname: b\nproperties: []\n", ""},
      {"---\n", "missing field `name`"},
      {"properties: []\n", "missing field `name`"},
      {"name: a\n", "missing field `properties`"},
      {"just text\n", "invalid type: string \"just text\", expected struct Schema"},
      {"0x1F\n", "invalid type: integer `31`, expected struct Schema"},
      {"~\n", "invalid type: unit, expected struct Schema"},
      {"- a\n", "invalid type: sequence, expected struct Schema"},
      {"name: a\nname: b\nproperties: []\n", "duplicate field `name`"},
      {"name: a\nproperties:\n- name: x\n  type: text\n  name: y\n", "duplicate field `name`"},
      {"name: a\nproperties:\n- name: S\n  type: Select\n",
       std::string("unknown variant `Select`, ") + std::string(ALL_NAMES)},
      {"name: a\nproperties:\n- type: text\n", "missing field `name`"},
      {"name: a\nproperties:\n- name: x\n", "missing field `type`"},
      {"name: a\nproperties:\n-\n", "missing field `name`"},
      {"name: a\nproperties:\n- texto\n", "expected struct Property"},
      {"name: a\nproperties:\n- name: x\n  type: [text]\n", "invalid type: sequence"},
      {"name: a\nproperties:\n- name: x\n  type: !foo\n", "unknown variant `foo`"},
      {"name: a\nproperties: texto\n", "expected a sequence"},
      {"name: [a]\nproperties: []\n", "invalid type: sequence, expected a string"},
      {"name: a\nproperties:\n- name: x\n  type: text\n  options: [{k: v}]\n",
       "invalid type: map, expected a string"},
      {"? [k]\n: v\nname: a\nproperties: []\n", "expected field identifier"},
      {"name: a\nproperties: [\n", ""},  // a syntax error of the reader itself
  };
  // An empty expected message matches any error through find, so those cases only require some
  // non-empty refusal.
  for (const Case& c : cases) {
    auto s = schema_from_yaml(c.text);
    ASSERT_FALSE(s.ok()) << c.text;
    EXPECT_FALSE(s.error().empty()) << c.text;
    EXPECT_NE(s.error().find(c.message), std::string::npos) << c.text << " gave: " << s.error();
  }
}

TEST(SchemaYaml, RefusalsNamePositionAndPath) {
  auto s = schema_from_yaml("name: a\nproperties:\n- name: S\n  type: Select\n");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), std::string("properties[0].type: unknown variant `Select`, ") +
                           std::string(ALL_NAMES) + " at line 4 column 9");
}

TEST(PropertyTypeNames, VariantNamesAreExact) {
  for (auto t :
       {PropertyType::Text, PropertyType::Number, PropertyType::Select, PropertyType::Multiselect,
        PropertyType::Date, PropertyType::Checkbox, PropertyType::Url}) {
    // Each type's name must read back to the same type.
    auto back = property_type_from_variant_name(property_type_name(t));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value(), t);
  }
  // Names are matched case-sensitively, so URL is refused.
  auto bad = property_type_from_variant_name("URL");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "unknown variant `URL`, " + std::string(ALL_NAMES));
}

}  // namespace
}  // namespace velmor
