// Unicode text helpers shared by the core: UTF-8 decoding, White_Space
// trimming and splitting, full lower-case mapping.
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

// Full Unicode lower-case mapping (one character may become several).
std::string to_lower(std::string_view s);
// Alphabetic, or general category Nd, Nl or No.
bool is_alphanumeric(char32_t c);

}  // namespace velmor
