/*
 * Converts a database schema to and from its `_schema.yaml` text. Writing builds the text line by
 * line and quotes each name and option with emit_yaml_string. Reading parses the text with
 * parse_yaml_documents and walks the node tree through read_schema_node, read_properties,
 * read_property, read_type, read_options and read_text. Each step passes down a path such as
 * "properties[0].type". A failure travels up as a YamlRefusal holding that path, a message and the
 * node's mark, and only schema_from_yaml turns it into one line of text. TYPE_NAMES is the single
 * table used both to name types when writing and to find them by name when reading.
 */
#include "vault/schema.h"

#include <fmt/format.h>

#include <array>
#include <optional>
#include <set>

#include "util/text.h"

namespace velmor {

namespace {

// The order of this table is the order in which unknown_variant lists the expected names. The size
// 7 must match the entry count: one entry per PropertyType enumerator.
constexpr std::array<std::pair<PropertyType, std::string_view>, 7> TYPE_NAMES{{
    {PropertyType::Text, "text"},
    {PropertyType::Number, "number"},
    {PropertyType::Select, "select"},
    {PropertyType::Multiselect, "multiselect"},
    {PropertyType::Date, "date"},
    {PropertyType::Checkbox, "checkbox"},
    {PropertyType::Url, "url"},
}};

// Joins every name in table order, each in backquotes. For example "foo" gives "unknown variant
// `foo`, expected one of `text`, `number`, `select`, `multiselect`, `date`, `checkbox`, `url`".
std::string unknown_variant(std::string_view name) {
  std::string expected = "one of ";
  for (size_t i = 0; i < TYPE_NAMES.size(); ++i) {
    if (i > 0) expected += ", ";
    expected += fmt::format("`{}`", TYPE_NAMES[i].second);
  }
  return fmt::format("unknown variant `{}`, expected {}", name, expected);
}

std::string duplicate_field(std::string_view field) {
  return fmt::format("duplicate field `{}`", field);
}

}  // namespace

std::string missing_field(std::string_view field) {
  return fmt::format("missing field `{}`", field);
}

// A linear search over TYPE_NAMES. The "text" fallback is reached only by a value that no table
// entry lists.
std::string_view property_type_name(PropertyType t) {
  for (const auto& [type, name] : TYPE_NAMES)
    if (type == t) return name;
  return "text";
}

// The match is exact and case-sensitive, so "Select" or " select" gives the unknown-variant
// message and not a type.
Result<PropertyType, std::string> property_type_from_variant_name(std::string_view name) {
  for (const auto& [type, n] : TYPE_NAMES)
    if (n == name) return type;
  return err(unknown_variant(name));
}

// Example: a schema named "Tasks" with one Select property "Status" whose options are "a" and "b"
// gives "name: Tasks\nproperties:\n- name: Status\n  type: select\n  options:\n  - a\n  - b\n". A
// schema with no properties writes the flow form "[]", which read_properties takes as an empty
// sequence.
std::string schema_to_yaml(const Schema& schema) {
  std::string out = "name: " + emit_yaml_string(schema.name, 0) + "\n";
  if (schema.properties.empty()) return out + "properties: []\n";
  out += "properties:\n";
  for (const Property& p : schema.properties) {
    // Each property's keys sit at column 2, after "- " for the first one; a
    // literal block's lines go two columns under its key (or its "-").
    out += "- name: " + emit_yaml_string(p.name, 2) + "\n";
    out += fmt::format("  type: {}\n", property_type_name(p.type));
    // A property without options writes no "options" key. read_property leaves options empty when
    // the key is absent, so reading back gives an equal Property.
    if (p.options.empty()) continue;
    out += "  options:\n";
    // The option items sit at column 2, the same column as their "options" key, and
    // emit_yaml_string is told that column so a literal block's lines land two further in.
    for (const std::string& o : p.options) out += "  - " + emit_yaml_string(o, 2) + "\n";
  }
  return out;
}

// ---------------------------------------------------------------- YAML reading

namespace {

// A refusal with the node it concerns; the position and the path are put
// around the message once, at the top.
struct YamlRefusal {
  // The dotted and indexed path of the node, e.g. "properties[1].name". It is empty for the root
  // mapping, and then describe_refusal prints no path prefix.
  std::string path;
  std::string message;
  // Where the refused node starts in the text; describe_mark turns it into the "at ..." part of
  // the message.
  YamlMark mark;
};

template <class T>
using YamlRead = Result<T, YamlRefusal>;

YamlRefusal refuse(const std::string& path, const YamlNode& node, std::string message) {
  return {path, std::move(message), node.mark};
}

// What a node is, as "invalid type" messages name it: by what its scalar
// resolves to.
FoundValue found_in_node(const YamlNode& node) {
  using Kind = FoundValue::Kind;
  // Collections are named by their kind alone. A scalar is resolved with the same plain-scalar
  // rules as front matter, so a plain "12" is reported as integer 12 while a quoted '12' is
  // reported as a string.
  if (node.kind == YamlNode::Kind::Sequence) return {Kind::Sequence, {}};
  if (node.kind == YamlNode::Kind::Mapping) return {Kind::Map, {}};
  auto resolved = resolve_yaml_node(node);
  if (!resolved.ok()) return {Kind::String, node.scalar};
  // untagged() strips any tags first, so "!foo 3" is still reported as integer 3.
  const YamlValue& v = resolved->untagged();
  switch (v.kind()) {
    case YamlValue::Kind::Null:
      return {Kind::Unit, {}};
    case YamlValue::Kind::Bool:
      return {Kind::Boolean, v.as_bool() ? "true" : "false"};
    case YamlValue::Kind::Int:
      return {Kind::Integer, std::to_string(v.as_int())};
    case YamlValue::Kind::UInt:
      return {Kind::Integer, std::to_string(v.as_uint())};
    case YamlValue::Kind::Float:
      return {Kind::FloatingPoint, fmt::format("{}", v.as_float())};
    default:
      return {Kind::String, node.scalar};
  }
}

YamlRefusal invalid_type(const std::string& path, const YamlNode& node, std::string_view expected) {
  return refuse(path, node, invalid_type_message(found_in_node(node), expected));
}

// An untagged empty plain scalar stands for an empty collection.
bool is_empty_plain(const YamlNode& node) {
  // "properties:" with nothing after it gives an untagged empty plain scalar. A quoted '' is not
  // plain, so it stays a string and fails the sequence check.
  return node.kind == YamlNode::Kind::Scalar && node.plain && node.tag.empty() &&
         node.scalar.empty();
}

// Examples: path "" and key "name" give "name"; path "properties[0]" and key "type" give
// "properties[0].type".
std::string child_path(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

std::string index_path(const std::string& path, size_t i) { return fmt::format("{}[{}]", path, i); }

// Any scalar is taken as its raw text, whatever its style, tag or resolved type: "name: 42" gives
// "42" and "name:" gives "". Only sequences and mappings are refused.
YamlRead<std::string> read_text(const std::string& path, const YamlNode& node) {
  if (node.kind != YamlNode::Kind::Scalar) return err(invalid_type(path, node, "a string"));
  return node.scalar;
}

YamlRead<std::vector<std::string>> read_options(const std::string& path, const YamlNode& node) {
  std::vector<std::string> options;
  // An empty plain value counts as no options, the same as when the key is absent.
  if (is_empty_plain(node)) return options;
  if (node.kind != YamlNode::Kind::Sequence) return err(invalid_type(path, node, "a sequence"));
  for (size_t i = 0; i < node.items.size(); ++i) {
    // The first bad item stops the read. Its path carries the item's index, e.g.
    // "properties[0].options[3]".
    VELMOR_TRY(std::string option, read_text(index_path(path, i), node.items[i]));
    options.push_back(std::move(option));
  }
  return options;
}

bool is_string_tag(std::string_view tag) {
  // The core string tag in its shorthand and its full form. A value tagged this way is read by its
  // text, just like an untagged one.
  return tag == "!!str" || tag == "tag:yaml.org,2002:str";
}

// A type is its name as a scalar, or a tag naming it on an empty value ("!select").
YamlRead<PropertyType> read_type(const std::string& path, const YamlNode& node) {
  // The type must be a scalar; a sequence or mapping is refused with "enum PropertyType" as the
  // expected kind.
  if (node.kind != YamlNode::Kind::Scalar)
    return err(invalid_type(path, node, "enum PropertyType"));
  // The untagged form: the scalar's text must be a type name exactly, e.g. "type: select".
  if (node.tag.empty() || is_string_tag(node.tag)) {
    auto t = property_type_from_variant_name(node.scalar);
    if (!t.ok()) return err(refuse(path, node, std::move(t).error()));
    return t.value();
  }
  std::string_view variant = node.tag;
  // Only one "!" is removed: "!select" names Select, while "!!select" leaves "!select", which is
  // an unknown variant.
  if (variant.starts_with('!')) variant.remove_prefix(1);
  auto t = property_type_from_variant_name(variant);
  if (!t.ok()) return err(refuse(path, node, std::move(t).error()));
  // The tag is cleared on a copy so that found_in_node judges the value under the tag, not the
  // tagged node.
  YamlNode inner = node;
  inner.tag.clear();
  // Examples: "type: !select" has an empty plain value that resolves to null, so it is accepted.
  // "type: !select x" is refused as a string. "type: !select ''" is refused because a quoted value
  // is not plain.
  if (!inner.plain || found_in_node(inner).kind != FoundValue::Kind::Unit)
    return err(invalid_type(path, inner, "unit"));
  return t.value();
}

// Walks a mapping's entries: keys must be scalars and appear once; `on_field`
// gets each key's text with its value.
template <class OnField>
YamlRead<Ok> for_each_field(const std::string& path, const YamlNode& node, OnField on_field) {
  // Keys are compared by their raw text, so a plain a and a quoted 'a' in the same mapping count
  // as a duplicate.
  std::set<std::string> seen;
  for (const auto& [key, value] : node.entries) {
    // The refusal carries the mapping's own path but the key's mark, so the position points at the
    // offending key.
    if (key.kind != YamlNode::Kind::Scalar) return err(invalid_type(path, key, "field identifier"));
    if (!seen.insert(key.scalar).second) return err(refuse(path, key, duplicate_field(key.scalar)));
    // The first error from on_field stops the walk, and later entries are not read.
    VELMOR_TRY_VOID(on_field(key.scalar, value));
  }
  return Ok{};
}

YamlRead<Property> read_property(const std::string& path, const YamlNode& node) {
  // A default node with no entries. An empty plain property walks over nothing and is then refused
  // for its missing "name".
  static const YamlNode EMPTY{};
  const bool empty = is_empty_plain(node);
  if (!empty && node.kind != YamlNode::Kind::Mapping)
    return err(invalid_type(path, node, "struct Property"));
  std::optional<std::string> name;
  std::optional<PropertyType> type;
  Property p;
  // Keys other than name, type and options fall through and are ignored. A repeated key never
  // reaches here, because for_each_field refuses it first.
  auto on_field = [&](const std::string& key, const YamlNode& value) -> YamlRead<Ok> {
    const std::string at = child_path(path, key);
    if (key == "name") {
      VELMOR_TRY(name, read_text(at, value));
    } else if (key == "type") {
      VELMOR_TRY(type, read_type(at, value));
    } else if (key == "options") {
      VELMOR_TRY(p.options, read_options(at, value));
    }
    return Ok{};
  };
  VELMOR_TRY_VOID(for_each_field(path, empty ? EMPTY : node, on_field));
  // "name" is checked before "type", so a property with neither reports the missing name.
  if (!name) return err(refuse(path, node, missing_field("name")));
  if (!type) return err(refuse(path, node, missing_field("type")));
  p.name = std::move(*name);
  p.type = *type;
  return p;
}

// Like read_options, but each item must be a property mapping; the first item that fails ends the
// read with its indexed path.
YamlRead<std::vector<Property>> read_properties(const std::string& path, const YamlNode& node) {
  std::vector<Property> properties;
  if (is_empty_plain(node)) return properties;
  if (node.kind != YamlNode::Kind::Sequence) return err(invalid_type(path, node, "a sequence"));
  for (size_t i = 0; i < node.items.size(); ++i) {
    VELMOR_TRY(Property p, read_property(index_path(path, i), node.items[i]));
    properties.push_back(std::move(p));
  }
  return properties;
}

YamlRead<Schema> read_schema_node(const YamlNode& node) {
  static const YamlNode EMPTY{};
  // The root path is empty, so top-level messages carry no prefix and each child path is just its
  // key.
  const std::string path;
  const bool empty = is_empty_plain(node);
  if (!empty && node.kind != YamlNode::Kind::Mapping)
    return err(invalid_type(path, node, "struct Schema"));
  std::optional<std::string> name;
  std::optional<std::vector<Property>> properties;
  auto on_field = [&](const std::string& key, const YamlNode& value) -> YamlRead<Ok> {
    if (key == "name") {
      // The key serves directly as the path; this equals child_path of the empty root path.
      VELMOR_TRY(name, read_text(key, value));
    } else if (key == "properties") {
      VELMOR_TRY(properties, read_properties(key, value));
    }
    return Ok{};
  };
  VELMOR_TRY_VOID(for_each_field(path, empty ? EMPTY : node, on_field));
  // "name" is reported before "properties" when both are missing. Keys other than these two are
  // ignored.
  if (!name) return err(refuse(path, node, missing_field("name")));
  if (!properties) return err(refuse(path, node, missing_field("properties")));
  return Schema{std::move(*name), std::move(*properties)};
}

std::string describe_refusal(const YamlRefusal& r) {
  // Example output: "properties[0].type: unknown variant `foo`, expected one of ... at " followed
  // by describe_mark's text. A root-level refusal has no "path: " prefix.
  std::string where = "at " + describe_mark(r.mark);
  if (r.path.empty()) return fmt::format("{} {}", r.message, where);
  return fmt::format("{}: {} {}", r.path, r.message, where);
}

}  // namespace

Result<Schema, std::string> schema_from_yaml(std::string_view text) {
  // A syntax error, a nesting that is too deep or an alias that expands too far comes back as the
  // parser's own text, unchanged.
  VELMOR_TRY(std::vector<YamlNode> documents, parse_yaml_documents(text));
  // Text with no document at all, such as an empty file, gives this fixed message.
  if (documents.empty()) return err(std::string("EOF while parsing a value"));
  if (documents.size() > 1)
    return err(
        std::string("deserializing from YAML containing more than one document is not supported"));
  // The node tree is read only after the single-document check, so a second document is never
  // looked at.
  auto schema = read_schema_node(documents.front());
  if (!schema.ok()) return err(describe_refusal(schema.error()));
  return std::move(schema).value();
}

}  // namespace velmor
