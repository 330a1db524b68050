/*
 * Quotes text through the JSON library's serializer, and measures bracket nesting in a single scan
 * that ignores brackets inside strings.
 */
#include "util/json_text.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace velmor {

std::string json_quoted(std::string_view s) {
  using nlohmann::ordered_json;
  return ordered_json(std::string(s)).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

size_t json_nesting_depth(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"')
      in_string = true;
    else if (c == '[' || c == '{')
      deepest = std::max(deepest, ++depth);
    else if ((c == ']' || c == '}') && depth > 0)
      --depth;
  }
  return deepest;
}

}  // namespace velmor
