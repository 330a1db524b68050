#include "vault/schema.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "util/json_describe.h"

namespace velmor {

using nlohmann::ordered_json;

namespace {

constexpr std::array<std::pair<PropertyType, std::string_view>, 7> kTypeNames{{
    {PropertyType::Text, "text"},
    {PropertyType::Number, "number"},
    {PropertyType::Select, "select"},
    {PropertyType::Multiselect, "multiselect"},
    {PropertyType::Date, "date"},
    {PropertyType::Checkbox, "checkbox"},
    {PropertyType::Url, "url"},
}};

std::string unknown_variant(std::string_view name) {
  std::string expected = "one of ";
  for (size_t i = 0; i < kTypeNames.size(); ++i) {
    if (i > 0) expected += ", ";
    expected += fmt::format("`{}`", kTypeNames[i].second);
  }
  return fmt::format("unknown variant `{}`, expected {}", name, expected);
}

std::string missing_field(std::string_view field) {
  return fmt::format("missing field `{}`", field);
}

std::string duplicate_field(std::string_view field) {
  return fmt::format("duplicate field `{}`", field);
}

std::string invalid_length(size_t len, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", len, expected);
}

}  // namespace

std::string_view property_type_name(PropertyType t) {
  for (const auto& [type, name] : kTypeNames)
    if (type == t) return name;
  return "text";
}

Result<PropertyType, std::string> property_type_from_variant_name(std::string_view name) {
  for (const auto& [type, n] : kTypeNames)
    if (n == name) return type;
  return err(unknown_variant(name));
}

std::string schema_to_yaml(const Schema& schema) {
  std::string out = "name: " + emit_yaml_string(schema.name, 0) + "\n";
  if (schema.properties.empty()) return out + "properties: []\n";
  out += "properties:\n";
  for (const Property& p : schema.properties) {
    // Each property's keys sit at column 2, after "- " for the first one; a
    // literal block's lines go two columns under its key (or its "-").
    out += "- name: " + emit_yaml_string(p.name, 2) + "\n";
    out += fmt::format("  type: {}\n", property_type_name(p.type));
    if (p.options.empty()) continue;
    out += "  options:\n";
    for (const std::string& o : p.options) out += "  - " + emit_yaml_string(o, 2) + "\n";
  }
  return out;
}

// ---------------------------------------------------------------- YAML reading

namespace {

// A refusal with the node it concerns; the position and the path are put
// around the message once, at the top.
struct YamlRefusal {
  std::string path;
  std::string message;
  YamlMark mark;
};

template <class T>
using YamlRead = Result<T, YamlRefusal>;

YamlRefusal refuse(const std::string& path, const YamlNode& node, std::string message) {
  return {path, std::move(message), node.mark};
}

std::string quote_like_debug(std::string_view s) {
  return ordered_json(std::string(s)).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

// How a node is named in "invalid type" messages: by what its scalar resolves to.
std::string describe_node(const YamlNode& node) {
  if (node.kind == YamlNode::Kind::Sequence) return "sequence";
  if (node.kind == YamlNode::Kind::Mapping) return "map";
  auto resolved = resolve_yaml_node(node);
  if (!resolved.ok()) return "string " + quote_like_debug(node.scalar);
  const YamlValue& v = resolved->untagged();
  switch (v.kind()) {
    case YamlValue::Kind::Null:
      return "unit";
    case YamlValue::Kind::Bool:
      return fmt::format("boolean `{}`", v.as_bool());
    case YamlValue::Kind::Int:
      return fmt::format("integer `{}`", v.as_int());
    case YamlValue::Kind::UInt:
      return fmt::format("integer `{}`", v.as_uint());
    case YamlValue::Kind::Float:
      return fmt::format("floating point `{}`", v.as_float());
    default:
      return "string " + quote_like_debug(node.scalar);
  }
}

YamlRefusal invalid_type(const std::string& path, const YamlNode& node, std::string_view expected) {
  return refuse(path, node,
                fmt::format("invalid type: {}, expected {}", describe_node(node), expected));
}

// An untagged empty plain scalar stands for an empty collection.
bool is_empty_plain(const YamlNode& node) {
  return node.kind == YamlNode::Kind::Scalar && node.plain && node.tag.empty() &&
         node.scalar.empty();
}

std::string child_path(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : fmt::format("{}.{}", path, key);
}

std::string index_path(const std::string& path, size_t i) { return fmt::format("{}[{}]", path, i); }

YamlRead<std::string> read_text(const std::string& path, const YamlNode& node) {
  if (node.kind != YamlNode::Kind::Scalar) return err(invalid_type(path, node, "a string"));
  return node.scalar;
}

YamlRead<std::vector<std::string>> read_options(const std::string& path, const YamlNode& node) {
  std::vector<std::string> options;
  if (is_empty_plain(node)) return options;
  if (node.kind != YamlNode::Kind::Sequence) return err(invalid_type(path, node, "a sequence"));
  for (size_t i = 0; i < node.items.size(); ++i) {
    VELMOR_TRY(std::string option, read_text(index_path(path, i), node.items[i]));
    options.push_back(std::move(option));
  }
  return options;
}

bool is_string_tag(std::string_view tag) {
  return tag == "!!str" || tag == "tag:yaml.org,2002:str";
}

// A type is its name as a scalar, or a tag naming it on an empty value ("!select").
YamlRead<PropertyType> read_type(const std::string& path, const YamlNode& node) {
  if (node.kind != YamlNode::Kind::Scalar)
    return err(invalid_type(path, node, "enum PropertyType"));
  if (node.tag.empty() || is_string_tag(node.tag)) {
    auto t = property_type_from_variant_name(node.scalar);
    if (!t.ok()) return err(refuse(path, node, std::move(t).error()));
    return t.value();
  }
  std::string_view variant = node.tag;
  if (variant.starts_with('!')) variant.remove_prefix(1);
  auto t = property_type_from_variant_name(variant);
  if (!t.ok()) return err(refuse(path, node, std::move(t).error()));
  YamlNode inner = node;
  inner.tag.clear();
  if (!inner.plain || describe_node(inner) != "unit") return err(invalid_type(path, inner, "unit"));
  return t.value();
}

// Walks a mapping's entries: keys must be scalars and appear once; `on_field`
// gets each key's text with its value.
template <class OnField>
YamlRead<Ok> for_each_field(const std::string& path, const YamlNode& node, OnField on_field) {
  std::set<std::string> seen;
  for (const auto& [key, value] : node.entries) {
    if (key.kind != YamlNode::Kind::Scalar) return err(invalid_type(path, key, "field identifier"));
    if (!seen.insert(key.scalar).second) return err(refuse(path, key, duplicate_field(key.scalar)));
    VELMOR_TRY_VOID(on_field(key.scalar, value));
  }
  return Ok{};
}

YamlRead<Property> read_property(const std::string& path, const YamlNode& node) {
  static const YamlNode kEmpty{};
  const bool empty = is_empty_plain(node);
  if (!empty && node.kind != YamlNode::Kind::Mapping)
    return err(invalid_type(path, node, "struct Property"));
  std::optional<std::string> name;
  std::optional<PropertyType> type;
  Property p;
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
  VELMOR_TRY_VOID(for_each_field(path, empty ? kEmpty : node, on_field));
  if (!name) return err(refuse(path, node, missing_field("name")));
  if (!type) return err(refuse(path, node, missing_field("type")));
  p.name = std::move(*name);
  p.type = *type;
  return p;
}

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
  static const YamlNode kEmpty{};
  const std::string path;
  const bool empty = is_empty_plain(node);
  if (!empty && node.kind != YamlNode::Kind::Mapping)
    return err(invalid_type(path, node, "struct Schema"));
  std::optional<std::string> name;
  std::optional<std::vector<Property>> properties;
  auto on_field = [&](const std::string& key, const YamlNode& value) -> YamlRead<Ok> {
    if (key == "name") {
      VELMOR_TRY(name, read_text(key, value));
    } else if (key == "properties") {
      VELMOR_TRY(properties, read_properties(key, value));
    }
    return Ok{};
  };
  VELMOR_TRY_VOID(for_each_field(path, empty ? kEmpty : node, on_field));
  if (!name) return err(refuse(path, node, missing_field("name")));
  if (!properties) return err(refuse(path, node, missing_field("properties")));
  return Schema{std::move(*name), std::move(*properties)};
}

std::string describe_refusal(const YamlRefusal& r) {
  std::string where = fmt::format("at line {} column {}", r.mark.line + 1, r.mark.column + 1);
  if (r.path.empty()) return fmt::format("{} {}", r.message, where);
  return fmt::format("{}: {} {}", r.path, r.message, where);
}

}  // namespace

Result<Schema, std::string> schema_from_yaml(std::string_view text) {
  VELMOR_TRY(std::vector<YamlNode> documents, parse_yaml_documents(text));
  if (documents.empty()) return err(std::string("EOF while parsing a value"));
  if (documents.size() > 1)
    return err(
        std::string("deserializing from YAML containing more than one document is not supported"));
  auto schema = read_schema_node(documents.front());
  if (!schema.ok()) return err(describe_refusal(schema.error()));
  return std::move(schema).value();
}

// ---------------------------------------------------------------- JSON

nlohmann::ordered_json schema_to_json(const Schema& schema) {
  ordered_json properties = ordered_json::array();
  for (const Property& p : schema.properties) {
    ordered_json prop = ordered_json::object();
    prop["name"] = p.name;
    prop["type"] = std::string(property_type_name(p.type));
    if (!p.options.empty()) prop["options"] = p.options;
    properties.push_back(std::move(prop));
  }
  ordered_json out = ordered_json::object();
  out["name"] = schema.name;
  out["properties"] = std::move(properties);
  return out;
}

namespace {

using JsonRead = Result<Ok, std::string>;

Result<std::string, std::string> json_text(const ordered_json& v) {
  if (!v.is_string()) return err(json_invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::vector<std::string>, std::string> json_options(const ordered_json& v) {
  if (!v.is_array()) return err(json_invalid_type(v, "a sequence"));
  std::vector<std::string> options;
  for (const ordered_json& o : v) {
    VELMOR_TRY(std::string option, json_text(o));
    options.push_back(std::move(option));
  }
  return options;
}

// "type": the name as a string, or {"<name>": null}.
Result<PropertyType, std::string> property_read_type_field(const ordered_json& v) {
  if (v.is_string()) return property_type_from_variant_name(v.get_ref<const std::string&>());
  if (!v.is_object()) return err(json_invalid_type(v, "string or map"));
  if (v.size() != 1) return err(std::string("invalid value: map, expected map with a single key"));
  VELMOR_TRY(PropertyType t, property_type_from_variant_name(v.begin().key()));
  if (!v.begin().value().is_null()) return err(json_invalid_type(v.begin().value(), "unit"));
  return t;
}

Result<Property, std::string> property_visit_map_json(const ordered_json& v) {
  std::optional<std::string> name;
  std::optional<PropertyType> type;
  Property p;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "name") {
      VELMOR_TRY(name, json_text(it.value()));
    } else if (it.key() == "type") {
      VELMOR_TRY(type, property_read_type_field(it.value()));
    } else if (it.key() == "options") {
      VELMOR_TRY(p.options, json_options(it.value()));
    }
  }
  if (!name) return err(missing_field("name"));
  if (!type) return err(missing_field("type"));
  p.name = std::move(*name);
  p.type = *type;
  return p;
}

Result<Property, std::string> property_visit_seq_json(const ordered_json& v) {
  constexpr std::string_view kExpected = "struct Property with 3 elements";
  Property p;
  if (v.size() < 1) return err(invalid_length(v.size(), kExpected));
  VELMOR_TRY(p.name, json_text(v[0]));
  if (v.size() < 2) return err(invalid_length(v.size(), kExpected));
  VELMOR_TRY(p.type, property_read_type_field(v[1]));
  if (v.size() >= 3) {
    VELMOR_TRY(p.options, json_options(v[2]));
  }
  if (v.size() > 3) return err(invalid_length(v.size(), "fewer elements in array"));
  return p;
}

Result<Property, std::string> property_from_json(const ordered_json& v) {
  if (v.is_object()) return property_visit_map_json(v);
  if (v.is_array()) return property_visit_seq_json(v);
  return err(json_invalid_type(v, "struct Property"));
}

Result<std::vector<Property>, std::string> json_properties(const ordered_json& v) {
  if (!v.is_array()) return err(json_invalid_type(v, "a sequence"));
  std::vector<Property> properties;
  for (const ordered_json& p : v) {
    VELMOR_TRY(Property prop, property_from_json(p));
    properties.push_back(std::move(prop));
  }
  return properties;
}

Result<Schema, std::string> schema_visit_map_json(const ordered_json& v) {
  std::optional<std::string> name;
  std::optional<std::vector<Property>> properties;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key() == "name") {
      VELMOR_TRY(name, json_text(it.value()));
    } else if (it.key() == "properties") {
      VELMOR_TRY(properties, json_properties(it.value()));
    }
  }
  if (!name) return err(missing_field("name"));
  if (!properties) return err(missing_field("properties"));
  return Schema{std::move(*name), std::move(*properties)};
}

Result<Schema, std::string> schema_visit_seq_json(const ordered_json& v) {
  constexpr std::string_view kExpected = "struct Schema with 2 elements";
  Schema s;
  if (v.size() < 1) return err(invalid_length(v.size(), kExpected));
  VELMOR_TRY(s.name, json_text(v[0]));
  if (v.size() < 2) return err(invalid_length(v.size(), kExpected));
  VELMOR_TRY(s.properties, json_properties(v[1]));
  if (v.size() > 2) return err(invalid_length(v.size(), "fewer elements in array"));
  return s;
}

}  // namespace

Result<Schema, std::string> schema_from_json(const nlohmann::ordered_json& value) {
  if (value.is_object()) return schema_visit_map_json(value);
  if (value.is_array()) return schema_visit_seq_json(value);
  return err(json_invalid_type(value, "struct Schema"));
}

}  // namespace velmor
