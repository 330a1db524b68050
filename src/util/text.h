// Unicode text helpers shared by the core: UTF-8 decoding, White_Space
// trimming and splitting, full lower-case mapping, and how readers quote
// and name values in their messages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// Decodes one code point at s[i], advancing i. Returns false (and advances
// by the length of the maximal invalid subpart) on an invalid sequence.
bool decode_utf8(std::string_view s, size_t& i, char32_t& out);
void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view s);
// Replaces each invalid sequence with U+FFFD.
std::string sanitize_utf8(std::string_view s);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
std::string_view trim_ws(std::string_view s);
std::string_view trim_ws_start(std::string_view s);
std::string_view trim_ws_end(std::string_view s);
bool is_blank(std::string_view s);
// Splits on runs of White_Space; no empty tokens.
std::vector<std::string_view> split_ws(std::string_view s);

// A file name's extension: the text after its last ".", a leading dot
// starting none ("a.b.md" has "md"; ".md" and "notes" have none, "a." an
// empty one). `name_stem` is the name without it and its dot.
std::string_view name_extension(std::string_view name);
std::string_view name_stem(std::string_view name);

// Full Unicode lower-case mapping (one character may become several).
std::string to_lower(std::string_view s);
// Alphabetic, or general category Nd, Nl or No.
bool is_alphanumeric(char32_t c);

// `s` as a JSON string literal, the way the JSON writer puts it: quotes,
// escapes, no ASCII escaping of other characters; each invalid UTF-8
// sequence becomes U+FFFD. Readers quote text this way in their messages.
std::string json_quoted(std::string_view s);

// What a reader found where it expected something else, as its messages
// name it: "null", "unit", boolean `true`, integer `3`, floating point
// `3.5`, string "abc", sequence, map, value.
struct FoundValue {
  enum class Kind { Null, Unit, Boolean, Integer, FloatingPoint, String, Sequence, Map, Other };
  Kind kind;
  // The boolean's or number's text, or the string itself (quoted here).
  std::string text;
};
std::string describe_value(const FoundValue& found);
// "invalid type: <description>, expected <what>"
std::string invalid_type_message(const FoundValue& found, std::string_view expected);

}  // namespace velmor
