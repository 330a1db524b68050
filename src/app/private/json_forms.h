// The page's wire format, in one place: the JSON forms of the records that
// commands send to the page and of the events' payloads, the schema as the
// page sends it, and the conversions between JSON values and front-matter
// values. The modules below the command layer hold plain records only.
#pragma once
#ifndef VELMOR_APP_INTERNALS
#error "app/private/ belongs to the app module: include app/startup.h"
#endif

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "index/search_index.h"
#include "util/result.h"
#include "vault/schema.h"
#include "vault/vault.h"
#include "vault/yaml.h"

namespace velmor {

// A command argument's JSON value as a front-matter value: objects become
// mappings with their keys in ascending byte order; integers that fit in
// 64 bits stay integers, every other number is floating point.
YamlValue json_to_yaml(const nlohmann::ordered_json& value);

// A front-matter mapping as a JSON object in its own order: string keys as
// they are, boolean and number keys as their text; non-finite floats become
// null, a tagged value {"!tag": value}. Fails with the JSON writer's message
// for a key that has no text form ("key must be a string").
Result<nlohmann::ordered_json, std::string> yaml_mapping_to_json(const YamlMapping& mapping);
Result<nlohmann::ordered_json, std::string> yaml_to_json(const YamlValue& value);

// {"rel_path", "id", "title", "body", "meta"}
Result<nlohmann::ordered_json, std::string> page_json(const Page& page);
// page_json written as text: the reply of every command that answers a Page.
Result<std::string, std::string> page_to_json(const Page& page);
// {"rel_path", "title", "children"}
nlohmann::ordered_json tree_node_json(const TreeNode& node);
// {"dir", "schema", "row_count"}
nlohmann::ordered_json database_info_json(const DatabaseInfo& info);
std::string database_info_to_json(const DatabaseInfo& info);
// {"rel_path", "id", "title", "props"}
Result<nlohmann::ordered_json, std::string> row_json(const Row& row);
// {"rel_path", "title", "snippet"}, in that order.
nlohmann::ordered_json search_hit_to_json(const SearchHit& hit);

// The reply form of a schema ("options" left out when empty).
nlohmann::ordered_json schema_to_json(const Schema& schema);
// The `schema` argument: an object or an array, each level; errors are the
// JSON reader's texts ("invalid type: {}, expected {}", "missing field `{}`", ...).
Result<Schema, std::string> schema_from_json(const nlohmann::ordered_json& value);

// Event payloads and the recording state's answer, as JSON text.
std::string audio_level_payload(float mic, float sys);         // {"mic":..,"sys":..}
std::string recording_status_payload(std::string_view state);  // {"state":..}
std::string rec_status_json(std::string_view rel_path,
                            uint64_t elapsed_secs);  // {"rel_path":..,"elapsed_secs":..}

// The rejection value of a failed command: its message as one JSON string.
std::string command_error_from_text(const std::string& message);
std::string command_error_from_vault_error(const VaultError& error);

}  // namespace velmor
