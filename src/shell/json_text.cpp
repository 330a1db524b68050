/*
 * Writes JSON as compact text, measures how deep JSON text nests by scanning its characters rather
 * than parsing it, and sorts a parsed value into a kind plus text. The shared helpers
 * describe_value and invalid_type_message turn that kind and text into the readers' messages, so
 * JSON names values the same way as the other readers that use those helpers.
 */
#include "shell/json_text.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "util/text.h"

namespace velmor {

using nlohmann::ordered_json;

std::string dump_json(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

size_t json_nesting_depth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The escaped flag makes the character after a backslash inert, so \" does not end the
      // string.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    // Brackets inside strings are never counted. For example, [{"x":"]"}] gives 2.
    if (c == '"')
      in_string = true;
    else if (c == '[' || c == '{')
      deepest = std::max(deepest, ++depth);
    else if ((c == ']' || c == '}') && depth > 0)
      --depth;
  }
  return deepest;
}

namespace {

FoundValue found_in_json(const ordered_json& v) {
  using Kind = FoundValue::Kind;
  switch (v.type()) {
    case ordered_json::value_t::null:
      return {Kind::Null, {}};
    case ordered_json::value_t::boolean:
      return {Kind::Boolean, v.get<bool>() ? "true" : "false"};
    case ordered_json::value_t::number_integer:
      return {Kind::Integer, std::to_string(v.get<int64_t>())};
    // Signed and unsigned numbers both report as Integer.
    case ordered_json::value_t::number_unsigned:
      return {Kind::Integer, std::to_string(v.get<uint64_t>())};
    case ordered_json::value_t::number_float:
      // dump gives the writer's own number form (3.5), where std::to_string would give 3.500000.
      return {Kind::FloatingPoint, v.dump()};
    case ordered_json::value_t::string:
      return {Kind::String, v.get_ref<const std::string&>()};
    case ordered_json::value_t::array:
      return {Kind::Sequence, {}};
    case ordered_json::value_t::object:
      return {Kind::Map, {}};
    default:
      return {Kind::Other, {}};
  }
}

}  // namespace

std::string describe_json_value(const ordered_json& value) {
  return describe_value(found_in_json(value));
}

std::string json_invalid_type(const ordered_json& value, std::string_view expected) {
  return invalid_type_message(found_in_json(value), expected);
}

}  // namespace velmor
