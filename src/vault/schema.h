// A database's declaration: its name and typed properties, with the
// `_schema.yaml` form. The JSON forms belong to the command layer
// (app/json_forms.h).
#pragma once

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
// "missing field `{}`": the message both schema readers (the file's and the
// page's) give for a field that is not there.
std::string missing_field(std::string_view field);

}  // namespace velmor
