/*
 * Converts between the page's JSON values and the vault's front-matter values, builds the JSON
 * replies for pages, trees, databases, rows, search hits and schemas, and reads a schema back from
 * JSON. json_to_yaml and yaml_to_json recurse through nested values, and yaml_mapping_to_json
 * handles every mapping, including those nested in sequences and tagged values. Conversions that
 * can fail return the first error's text through VELMOR_TRY, which abandons the rest of the value.
 * Schema reading accepts each struct either as an object keyed by field name or as a positional
 * array, with the reader's error texts. The payload helpers write their object straight to text
 * through dump_json.
 */
#include "app/private/json_forms.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>

#include "shell/json_text.h"

namespace velmor {

using nlohmann::ordered_json;

namespace {

// Error texts returned by key_text when a mapping key has no JSON member-name form.
constexpr const char* KEY_MUST_BE_STRING = "key must be a string";
constexpr const char* FLOAT_KEY_MUST_BE_FINITE = "float key must be finite";

// JSON object member names for front-matter keys.
Result<std::string, std::string> key_text(const YamlValue& key) {
  // Each scalar key becomes its text, so true becomes "true", the integer -5 becomes "-5", and 1.5
  // is written by the JSON writer as "1.5". Null, sequence, mapping and tagged keys reach the
  // default case and fail.
  switch (key.kind()) {
    case YamlValue::Kind::String:
      return key.as_string();
    case YamlValue::Kind::Bool:
      return std::string(key.as_bool() ? "true" : "false");
    case YamlValue::Kind::Int:
      return std::to_string(key.as_int());
    case YamlValue::Kind::UInt:
      return std::to_string(key.as_uint());
    case YamlValue::Kind::Float:
      // JSON has no number text for NaN or infinity, so such a key is refused rather than written.
      if (!std::isfinite(key.as_float())) return err(std::string(FLOAT_KEY_MUST_BE_FINITE));
      return ordered_json(key.as_float()).dump();
    default:
      return err(std::string(KEY_MUST_BE_STRING));
  }
}

}  // namespace

YamlValue json_to_yaml(const ordered_json& v) {
  // The JSON library keeps negative integers as number_integer and non-negative ones parsed as
  // number_unsigned, so both 64-bit ranges survive. The default case covers null and any other
  // type, which all become a YAML null.
  switch (v.type()) {
    case ordered_json::value_t::boolean:
      return YamlValue::boolean(v.get<bool>());
    case ordered_json::value_t::number_integer:
      return YamlValue::integer(v.get<int64_t>());
    case ordered_json::value_t::number_unsigned:
      return YamlValue::uinteger(v.get<uint64_t>());
    case ordered_json::value_t::number_float:
      return YamlValue::floating(v.get<double>());
    case ordered_json::value_t::string:
      return YamlValue::string(v.get<std::string>());
    case ordered_json::value_t::array: {
      YamlSequence items;
      items.reserve(v.size());
      for (const auto& item : v) items.push_back(json_to_yaml(item));
      return YamlValue::sequence(std::move(items));
    }
    case ordered_json::value_t::object: {
      // std::string compares as unsigned bytes, which is the order wanted.
      std::map<std::string, const ordered_json*> sorted;
      // The pointers refer into `v`, which is const and outlives both loops, so they stay valid
      // while the sorted copy is walked.
      for (const auto& [k, item] : v.items()) sorted[k] = &item;
      YamlMapping m;
      for (const auto& [k, item] : sorted) m.push_back(YamlValue::string(k), json_to_yaml(*item));
      return YamlValue::mapping(std::move(m));
    }
    default:
      return YamlValue::null();
  }
}

// Recurses through sequences, mappings and tagged values; the first failing nested key ends the
// whole conversion with that key's error.
Result<ordered_json, std::string> yaml_to_json(const YamlValue& v) {
  switch (v.kind()) {
    case YamlValue::Kind::Null:
      return ordered_json(nullptr);
    case YamlValue::Kind::Bool:
      return ordered_json(v.as_bool());
    case YamlValue::Kind::Int:
      return ordered_json(v.as_int());
    case YamlValue::Kind::UInt:
      return ordered_json(v.as_uint());
    case YamlValue::Kind::Float:
      // A non-finite float has no JSON form, so it becomes null instead of failing.
      if (!std::isfinite(v.as_float())) return ordered_json(nullptr);
      return ordered_json(v.as_float());
    case YamlValue::Kind::String:
      return ordered_json(v.as_string());
    case YamlValue::Kind::Sequence: {
      ordered_json arr = ordered_json::array();
      for (const auto& item : v.as_sequence()) {
        VELMOR_TRY(auto j, yaml_to_json(item));
        arr.push_back(std::move(j));
      }
      return arr;
    }
    case YamlValue::Kind::Mapping:
      return yaml_mapping_to_json(v.as_mapping());
    case YamlValue::Kind::Tagged: {
      const YamlTagged& t = v.as_tagged();
      // The tag is given exactly one leading '!': "date" becomes "!date", "!date" stays, and an
      // empty tag becomes "!".
      std::string name = !t.tag.empty() && t.tag[0] == '!' ? t.tag : "!" + t.tag;
      ordered_json inner(nullptr);
      // A tagged node without a value keeps null as the member's value.
      if (t.value) {
        VELMOR_TRY(inner, yaml_to_json(*t.value));
      }
      ordered_json obj = ordered_json::object();
      obj[name] = std::move(inner);
      return obj;
    }
  }
  // Reached only by a kind outside the listed cases.
  return ordered_json(nullptr);
}

Result<ordered_json, std::string> yaml_mapping_to_json(const YamlMapping& mapping) {
  // The object's own member lookup is a linear search; names are looked up
  // in a hash map instead and the members appended straight to the object's
  // list, so a mapping with many keys converts in linear time.
  ordered_json obj = ordered_json::object();
  // The object's storage is a vector of name/value pairs underneath; appending to it directly
  // skips the object's own duplicate check, which is why `position` must record every name already
  // added.
  auto& members =
      static_cast<ordered_json::object_t::Container&>(obj.get_ref<ordered_json::object_t&>());
  std::unordered_map<std::string, size_t> position;
  position.reserve(mapping.size());
  for (const auto& [key, value] : mapping) {
    // The key's text is taken before the value is converted, so a bad key fails even when its
    // value would convert.
    VELMOR_TRY(std::string name, key_text(key));
    VELMOR_TRY(auto j, yaml_to_json(value));
    // A repeated member name (the key 1 beside the key "1") keeps the last
    // value in the first one's place, as a JSON writer streaming both would
    // be read back.
    auto [it, inserted] = position.try_emplace(name, members.size());
    // Example: the mapping {1: "a", "1": "b"} gives "1" at index 0 for the first key; the second
    // finds it in `position` and the result is {"1": "b"}.
    if (inserted) {
      members.emplace_back(std::move(name), std::move(j));
    } else {
      members[it->second].second = std::move(j);
    }
  }
  return obj;
}

Result<ordered_json, std::string> page_json(const Page& page) {
  // The metadata is converted first, so a bad key returns an error before any member is set.
  VELMOR_TRY(auto meta, yaml_mapping_to_json(page.meta));
  ordered_json j = ordered_json::object();
  j["rel_path"] = page.rel_path;
  j["id"] = page.id;
  j["title"] = page.title;
  j["body"] = page.body;
  j["meta"] = std::move(meta);
  return j;
}

Result<std::string, std::string> page_to_json(const Page& page) {
  VELMOR_TRY(auto j, page_json(page));
  return dump_json(j);
}

ordered_json tree_node_json(const TreeNode& node) {
  ordered_json children = ordered_json::array();
  // Recurses once per level, so the call depth equals the tree's depth.
  for (const auto& child : node.children) children.push_back(tree_node_json(child));
  ordered_json j = ordered_json::object();
  j["rel_path"] = node.rel_path;
  j["title"] = node.title;
  j["children"] = std::move(children);
  return j;
}

ordered_json database_info_json(const DatabaseInfo& info) {
  ordered_json j = ordered_json::object();
  j["dir"] = info.dir;
  j["schema"] = schema_to_json(info.schema);
  j["row_count"] = info.row_count;
  return j;
}

std::string database_info_to_json(const DatabaseInfo& info) {
  return dump_json(database_info_json(info));
}

Result<ordered_json, std::string> row_json(const Row& row) {
  VELMOR_TRY(auto props, yaml_mapping_to_json(row.props));
  ordered_json j = ordered_json::object();
  j["rel_path"] = row.rel_path;
  j["id"] = row.id;
  j["title"] = row.title;
  j["props"] = std::move(props);
  return j;
}

ordered_json search_hit_to_json(const SearchHit& hit) {
  ordered_json out = ordered_json::object();
  out["rel_path"] = hit.rel_path;
  out["title"] = hit.title;
  out["snippet"] = hit.snippet;
  return out;
}

ordered_json schema_to_json(const Schema& schema) {
  ordered_json properties = ordered_json::array();
  for (const Property& p : schema.properties) {
    ordered_json prop = ordered_json::object();
    prop["name"] = p.name;
    prop["type"] = std::string(property_type_name(p.type));
    // An empty options list leaves the member out entirely instead of writing [].
    if (!p.options.empty()) prop["options"] = p.options;
    properties.push_back(std::move(prop));
  }
  ordered_json out = ordered_json::object();
  out["name"] = schema.name;
  out["properties"] = std::move(properties);
  return out;
}

namespace {

// Example: a one-element array read as a Property gives "invalid length 1, expected struct
// Property with 3 elements".
std::string invalid_length(size_t len, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", len, expected);
}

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
  // Accepts "Select" or {"Select": null}; any other JSON type fails with the invalid-type text.
  if (v.is_string()) return property_type_from_variant_name(v.get_ref<const std::string&>());
  if (!v.is_object()) return err(json_invalid_type(v, "string or map"));
  // A map with zero keys or several keys fails before any variant name is read.
  if (v.size() != 1) return err(std::string("invalid value: map, expected map with a single key"));
  VELMOR_TRY(PropertyType t, property_type_from_variant_name(v.begin().key()));
  if (!v.begin().value().is_null()) return err(json_invalid_type(v.begin().value(), "unit"));
  return t;
}

Result<Property, std::string> property_visit_map_json(const ordered_json& v) {
  std::optional<std::string> name;
  std::optional<PropertyType> type;
  Property p;
  // Keys other than the three known ones are ignored, and a repeated key is read again with its
  // last value kept. Options are optional and stay empty when absent, while name and type are
  // checked only after the loop.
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
  constexpr std::string_view EXPECTED = "struct Property with 3 elements";
  Property p;
  // Lengths are checked as the fields are read, so a one-element array fails at the type, not at
  // the name.
  if (v.size() < 1) return err(invalid_length(v.size(), EXPECTED));
  VELMOR_TRY(p.name, json_text(v[0]));
  if (v.size() < 2) return err(invalid_length(v.size(), EXPECTED));
  VELMOR_TRY(p.type, property_read_type_field(v[1]));
  if (v.size() >= 3) {
    VELMOR_TRY(p.options, json_options(v[2]));
  }
  // Extra elements are reported only after the first three parsed; ["Status", "Select", [], 1]
  // fails with "invalid length 4, expected fewer elements in array".
  if (v.size() > 3) return err(invalid_length(v.size(), "fewer elements in array"));
  return p;
}

Result<Property, std::string> property_from_json(const ordered_json& v) {
  if (v.is_object()) return property_visit_map_json(v);
  if (v.is_array()) return property_visit_seq_json(v);
  return err(json_invalid_type(v, "struct Property"));
}

// Stops at the first element that is not a valid Property and returns its error.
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
  // As with a Property, unknown keys are skipped and a repeated key keeps its last value.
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
  constexpr std::string_view EXPECTED = "struct Schema with 2 elements";
  Schema s;
  if (v.size() < 1) return err(invalid_length(v.size(), EXPECTED));
  VELMOR_TRY(s.name, json_text(v[0]));
  if (v.size() < 2) return err(invalid_length(v.size(), EXPECTED));
  VELMOR_TRY(s.properties, json_properties(v[1]));
  // A third element is rejected after the name and properties have been read.
  if (v.size() > 2) return err(invalid_length(v.size(), "fewer elements in array"));
  return s;
}

}  // namespace

// Objects and arrays pick the reader; any other JSON type fails at the top level.
Result<Schema, std::string> schema_from_json(const ordered_json& value) {
  if (value.is_object()) return schema_visit_map_json(value);
  if (value.is_array()) return schema_visit_seq_json(value);
  return err(json_invalid_type(value, "struct Schema"));
}

std::string audio_level_payload(float mic, float sys) {
  // The value starts as null, and the first assignment through operator[] makes it an object.
  ordered_json j;
  j["mic"] = static_cast<double>(mic);  // exact: a float widens to the same value
  j["sys"] = static_cast<double>(sys);
  return dump_json(j);
}

std::string recording_status_payload(std::string_view state) {
  ordered_json j;
  j["state"] = std::string(state);
  return dump_json(j);
}

std::string rec_status_json(std::string_view rel_path, uint64_t elapsed_secs) {
  ordered_json j;
  j["rel_path"] = std::string(rel_path);
  // The elapsed seconds are written as an unsigned JSON integer.
  j["elapsed_secs"] = elapsed_secs;
  return dump_json(j);
}

std::string command_error_from_text(const std::string& message) {
  // The message is written as one JSON string literal, quoted and escaped, not as an object.
  return dump_json(ordered_json(message));
}

std::string command_error_from_vault_error(const VaultError& error) {
  // The vault error is first rendered as its display text, then encoded like any other message.
  return command_error_from_text(error.display());
}

}  // namespace velmor
