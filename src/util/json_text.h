// JSON text rules that need no parsed value, for modules that do not
// read or write JSON themselves.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmor {

// `s` as a JSON string literal, the way the JSON writer puts it: quotes,
// escapes, no ASCII escaping of other characters; each invalid UTF-8
// sequence becomes U+FFFD. Readers quote text this way in their messages.
std::string json_quoted(std::string_view s);

// The deepest nesting of arrays and objects in JSON text (strings skipped),
// counted without parsing, so over-deep input can be refused before any
// recursive walk of it.
size_t json_nesting_depth(std::string_view text);

}  // namespace velmor
