// A database's declaration: its name and typed properties, with the
// `_schema.yaml` form and the two JSON forms.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "vault/yaml.h"

namespace velmor {

enum class PropertyType { Text, Number, Select, Multiselect, Date, Checkbox, Url };

std::string_view property_type_name(PropertyType t);
// The variant whose name equals the text exactly, else the unknown-variant message.
Result<PropertyType, std::string> property_type_from_variant_name(std::string_view name);

struct Property {
  std::string name;
  PropertyType type = PropertyType::Text;
  std::vector<std::string> options;
  bool operator==(const Property&) const = default;
};

struct Schema {
  std::string name;
  std::vector<Property> properties;
  bool operator==(const Schema&) const = default;
};

// The exact `_schema.yaml` text.
std::string schema_to_yaml(const Schema& schema);
// Reads `_schema.yaml` text: one document, unknown keys ignored, fixed error texts.
Result<Schema, std::string> schema_from_yaml(std::string_view text);
// The reply form ("options" left out when empty).
nlohmann::ordered_json schema_to_json(const Schema& schema);
// The `schema` argument: an object or an array, each level; errors are the
// JSON reader's texts ("invalid type: {}, expected {}", "missing field `{}`", ...).
Result<Schema, std::string> schema_from_json(const nlohmann::ordered_json& value);

}  // namespace velmor
