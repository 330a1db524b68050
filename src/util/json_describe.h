// How the JSON reader names a value in its type-mismatch messages:
// "invalid type: {}, expected {}".
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

namespace velmor {

// For example: string "abc", integer `3`, floating point `3.5`, boolean `true`,
// null, sequence, map.
std::string describe_json_value(const nlohmann::ordered_json& value);
// "invalid type: <description>, expected <what>"
std::string json_invalid_type(const nlohmann::ordered_json& value, std::string_view expected);

}  // namespace velmor
