/*
 * Decodes UTF-8 strictly by hand and builds validation, sanitizing, trimming, splitting and
 * quoting on that decoder, leaving non-ASCII case mapping and character classes to ICU. Each walk
 * advances with decode_utf8, so an invalid byte run is one unit that counts as non-space text. The
 * message helpers name a found value the same way the JSON reader names its values, and they quote
 * strings with the local json_quoted.
 */
#include "util/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace velmor {

// Requires i < s.size(); the caller checks this before each call.
bool decode_utf8(std::string_view s, size_t& i, char32_t& out) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    out = b0;
    ++i;
    return true;
  }
  size_t need;
  char32_t cp;
  // Narrowed second-byte ranges refuse overlong forms (E0, F0), surrogates (ED) and code points
  // past U+10FFFF (F4); C0, C1 and F5 to FF are never lead bytes.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // An impossible lead byte consumes only itself.
    ++i;
    return false;
  }
  size_t k = i + 1;
  for (size_t n = 0; n < need; ++n, ++k) {
    if (k >= s.size()) {
      i = k;
      return false;
    }
    unsigned char b = byte(k);
    unsigned char l = n == 0 ? lo : 0x80, h = n == 0 ? hi : 0xBF;
    // On a bad continuation, i stops at that byte so it is read again as a new lead; for E2 41,
    // the call returns false with i at 41, and the next call yields 'A'.
    if (b < l || b > h) {
      i = k;
      return false;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i = k;
  out = cp;
  return true;
}

// No range check is made; U+00E9 becomes C3 A9 through the two-byte branch.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view s) {
  size_t i = 0;
  char32_t c;
  while (i < s.size()) {
    // ASCII bytes skip the decoder call.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    if (!decode_utf8(s, i, c)) return false;
  }
  return true;
}

namespace {

// Where a file name's extension begins: its last dot, unless that dot is
// the name's first character; npos when it has none.
size_t extension_dot(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == 0 ? std::string_view::npos : dot;
}

}  // namespace

std::string_view name_extension(std::string_view name) {
  size_t dot = extension_dot(name);
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// With npos, substr keeps the whole name, so "notes" is its own stem.
std::string_view name_stem(std::string_view name) { return name.substr(0, extension_dot(name)); }

std::string sanitize_utf8(std::string_view s) {
  // Valid input is copied unchanged, and the replacing walk runs only when something is broken.
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  size_t i = 0;
  char32_t c;
  while (i < s.size()) {
    size_t start = i;
    if (decode_utf8(s, i, c)) {
      out.append(s.substr(start, i - start));
    } else {
      // Each maximal invalid subpart becomes one U+FFFD, so E2 41 turns into EF BF BD followed by
      // 'A'.
      out.append("\xEF\xBF\xBD");
    }
  }
  return out;
}

bool is_white_space(char32_t c) {
  // Space, tab, line feed, vertical tab, form feed and carriage return; other characters are
  // looked up in ICU's White_Space property.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trim_ws_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t next = i;
    char32_t c;
    // An invalid sequence stops trimming, as a non-space character would.
    if (!decode_utf8(s, next, c) || !is_white_space(c)) break;
    i = next;
  }
  return s.substr(i);
}

std::string_view trim_ws_end(std::string_view s) {
  // Walk forward, remembering where the last non-space character ended.
  size_t i = 0, end = 0;
  while (i < s.size()) {
    char32_t c;
    bool ok = decode_utf8(s, i, c);
    // end moves past every non-space or invalid run; for "a b  ", it ends at 3 and the result is
    // "a b".
    if (!ok || !is_white_space(c)) end = i;
  }
  return s.substr(0, end);
}

std::string_view trim_ws(std::string_view s) { return trim_ws_end(trim_ws_start(s)); }

// An empty or all-space string is blank.
bool is_blank(std::string_view s) { return trim_ws_start(s).empty(); }

std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, token_start = std::string_view::npos;
  while (i < s.size()) {
    size_t at = i;
    char32_t c;
    bool ok = decode_utf8(s, i, c);
    // Invalid bytes count as token text, not as separators.
    bool space = ok && is_white_space(c);
    if (space) {
      if (token_start != std::string_view::npos) {
        out.push_back(s.substr(token_start, at - token_start));
        token_start = std::string_view::npos;
      }
    } else if (token_start == std::string_view::npos) {
      token_start = at;
    }
  }
  // The last token has no space after it to close it.
  if (token_start != std::string_view::npos) out.push_back(s.substr(token_start));
  return out;
}

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (unsigned char ch : s) ascii = ascii && ch < 0x80;
  // In pure ASCII, only A to Z change, without an ICU round trip.
  if (ascii) {
    std::string out(s);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The root locale applies no language-specific casing rules.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  int8_t cat = u_charType(cp);
  return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

std::string json_quoted(std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  // The text is sanitized first so that the output is valid UTF-8; the byte loop then copies bytes
  // from 0x80 up unchanged.
  const std::string text = sanitize_utf8(s);
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += HEX[byte >> 4];
          out += HEX[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string describe_value(const FoundValue& found) {
  using Kind = FoundValue::Kind;
  switch (found.kind) {
    case Kind::Null:
      return "null";
    case Kind::Unit:
      return "unit";
    case Kind::Boolean:
      return "boolean `" + found.text + "`";
    case Kind::Integer:
      return "integer `" + found.text + "`";
    case Kind::FloatingPoint:
      return "floating point `" + found.text + "`";
    case Kind::String:
      return "string " + json_quoted(found.text);
    case Kind::Sequence:
      return "sequence";
    case Kind::Map:
      return "map";
    case Kind::Other:
      break;
  }
  // Other, and any value outside the listed kinds, is named only as a value.
  return "value";
}

std::string invalid_type_message(const FoundValue& found, std::string_view expected) {
  std::string out = "invalid type: " + describe_value(found) + ", expected ";
  out += expected;
  return out;
}

}  // namespace velmor
