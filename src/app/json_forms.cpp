#include "app/json_forms.h"

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "vault/schema.h"

namespace velmor {

using nlohmann::ordered_json;

namespace {

constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kFloatKeyMustBeFinite = "float key must be finite";

// JSON object member names for front-matter keys.
Result<std::string, std::string> key_text(const YamlValue& key) {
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
      if (!std::isfinite(key.as_float())) return err(std::string(kFloatKeyMustBeFinite));
      return ordered_json(key.as_float()).dump();
    default:
      return err(std::string(kKeyMustBeString));
  }
}

}  // namespace

YamlValue json_to_yaml(const ordered_json& v) {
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
      for (const auto& [k, item] : v.items()) sorted[k] = &item;
      YamlMapping m;
      for (const auto& [k, item] : sorted) m.push_back(YamlValue::string(k), json_to_yaml(*item));
      return YamlValue::mapping(std::move(m));
    }
    default:
      return YamlValue::null();
  }
}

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
      std::string name = !t.tag.empty() && t.tag[0] == '!' ? t.tag : "!" + t.tag;
      ordered_json inner(nullptr);
      if (t.value) {
        VELMOR_TRY(inner, yaml_to_json(*t.value));
      }
      ordered_json obj = ordered_json::object();
      obj[name] = std::move(inner);
      return obj;
    }
  }
  return ordered_json(nullptr);
}

Result<ordered_json, std::string> yaml_mapping_to_json(const YamlMapping& mapping) {
  // The object's own member lookup is a linear search; names are looked up
  // in a hash map instead and the members appended straight to the object's
  // list, so a mapping with many keys converts in linear time.
  ordered_json obj = ordered_json::object();
  auto& members =
      static_cast<ordered_json::object_t::Container&>(obj.get_ref<ordered_json::object_t&>());
  std::unordered_map<std::string, size_t> position;
  position.reserve(mapping.size());
  for (const auto& [key, value] : mapping) {
    VELMOR_TRY(std::string name, key_text(key));
    VELMOR_TRY(auto j, yaml_to_json(value));
    // A repeated member name (the key 1 beside the key "1") keeps the last
    // value in the first one's place, as a JSON writer streaming both would
    // be read back.
    auto [it, inserted] = position.try_emplace(name, members.size());
    if (inserted) {
      members.emplace_back(std::move(name), std::move(j));
    } else {
      members[it->second].second = std::move(j);
    }
  }
  return obj;
}

Result<ordered_json, std::string> page_json(const Page& page) {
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

std::string dump_json(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string command_error_from_text(const std::string& message) {
  return dump_json(ordered_json(message));
}

std::string command_error_from_vault_error(const VaultError& error) {
  return command_error_from_text(error.display());
}

}  // namespace velmor
