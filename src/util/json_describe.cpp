/*
 * Names a parsed JSON value by its kind, with the literal text for booleans and numbers and the
 * quoted text for strings, and wraps that name into the reader's type-mismatch message.
 */
#include "util/json_describe.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "util/json_text.h"

namespace velmor {

std::string describe_json_value(const nlohmann::ordered_json& v) {
  using nlohmann::ordered_json;
  switch (v.type()) {
    case ordered_json::value_t::null:
      return "null";
    case ordered_json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case ordered_json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<int64_t>());
    case ordered_json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<uint64_t>());
    case ordered_json::value_t::number_float:
      // Floats are printed through dump(), the serializer's own text, so 3.5 becomes floating
      // point `3.5`.
      return fmt::format("floating point `{}`", v.dump());
    case ordered_json::value_t::string:
      return "string " + json_quoted(v.get_ref<const std::string&>());
    case ordered_json::value_t::array:
      return "sequence";
    case ordered_json::value_t::object:
      return "map";
    // Remaining kinds, such as binary or discarded, are named only as a value.
    default:
      return "value";
  }
}

std::string json_invalid_type(const nlohmann::ordered_json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
}

}  // namespace velmor
