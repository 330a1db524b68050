// The page's wire format, JSON, as every layer that speaks it writes and
// checks it: one writer, the nesting check made before parsing, and how the
// JSON readers name a value in their messages.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace velmor {

// JSON text on one line, key order kept; each invalid UTF-8 sequence in a
// string becomes U+FFFD.
std::string dump_json(const nlohmann::ordered_json& value);

// The deepest nesting of arrays and objects in JSON text (strings skipped),
// counted without parsing, so over-deep input can be refused before any
// recursive walk of it.
size_t json_nesting_depth(std::string_view text);

// For example: string "abc", integer `3`, floating point `3.5`, boolean
// `true`, null, sequence, map.
std::string describe_json_value(const nlohmann::ordered_json& value);
// "invalid type: <description>, expected <what>"
std::string json_invalid_type(const nlohmann::ordered_json& value, std::string_view expected);

}  // namespace velmor
