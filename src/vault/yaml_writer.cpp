// The block writer of front matter and the schema file's string style.
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "util/text.h"
#include "vault/yaml.h"
#include "vault/private/yaml_reader.h"

namespace velmor {

namespace {

// libyaml refuses an implicit key that runs past 1024 characters.
constexpr size_t MAX_SIMPLE_KEY = 1000;

// The printable set of the writer: line feed, U+0020..U+007E, and
// U+00A0 upward other than U+FEFF, U+FFFE and U+FFFF.
bool is_printable(char32_t c) {
  if (c == '\n') return true;
  if (c >= 0x20 && c <= 0x7E) return true;
  if (c < 0xA0) return false;
  return c != 0xFEFF && c != 0xFFFE && c != 0xFFFF;
}

// U+2028 and U+2029 are line breaks to the reader: left raw they would be
// folded away, so they are escaped like non-printable characters.
bool needs_escape(char32_t c) { return !is_printable(c) || c == 0x2028 || c == 0x2029; }

struct StringFacts {
  bool has_lf = false;
  bool escape = false;  // a character that must be escaped
  bool space_before_break = false;
};

StringFacts analyse(std::string_view s) {
  StringFacts f;
  size_t i = 0;
  char32_t prev = 0;
  while (i < s.size()) {
    char32_t c;
    if (!decode_utf8(s, i, c)) {
      f.escape = true;
      prev = 0xFFFD;
      continue;
    }
    if (c == '\n') {
      f.has_lf = true;
      if (prev == ' ') f.space_before_break = true;
    }
    if (needs_escape(c)) f.escape = true;
    prev = c;
  }
  return f;
}

bool reads_as_other_type(std::string_view s) {
  if (!resolve_plain(s).is_string()) return true;
  // A signed or unsigned run of digits with a leading zero, such as "0123".
  std::string_view d = s;
  if (!d.empty() && (d[0] == '-' || d[0] == '+')) d.remove_prefix(1);
  return d.size() > 1 && d[0] == '0' && d.find_first_not_of("0123456789") == std::string_view::npos;
}

bool cannot_stand_plain(std::string_view s) {
  if (s.front() == ' ' || s.back() == ' ') return true;
  if (std::strchr("!\"#%&'*,>@[]`{}|", s.front())) return true;
  if ((s.front() == '?' || s.front() == ':' || s.front() == '-') &&
      (s.size() == 1 || s[1] == ' ')) {
    return true;
  }
  if (s.substr(0, 3) == "---" || s.substr(0, 3) == "...") return true;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return true;
  return s.back() == ':';
}

std::string hex(uint32_t v, int digits) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out(digits, '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) out[i] = HEX[v & 0xF];
  return out;
}

std::string double_quoted(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    size_t start = i;
    // Callers pass valid UTF-8 only.
    if (!decode_utf8(s, i, c)) continue;
    switch (c) {
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    if (!needs_escape(c)) {
      out.append(s.substr(start, i - start));
    } else if (c <= 0xFF) {
      out += "\\x" + hex(c, 2);
    } else if (c <= 0xFFFF) {
      out += "\\u" + hex(c, 4);
    } else {
      out += "\\U" + hex(c, 8);
    }
  }
  out += "\"";
  return out;
}

std::string single_quoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "''";
    else
      out.push_back(c);
  }
  out += "'";
  return out;
}

std::string literal_block(std::string_view s, size_t indent) {
  std::string out = "|";
  if (s.front() == ' ' || s.front() == '\n') out += "2";
  size_t trailing = 0;
  while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
  // A text of a single line break needs "keep": with "clip" the reader
  // finds no content line and gives the empty text.
  if (trailing == 0)
    out += "-";
  else if (trailing > 1 || s.size() == 1)
    out += "+";
  std::string_view content = s;
  if (trailing > 0) content.remove_suffix(1);  // the last break ends the last line
  std::string pad(indent + 2, ' ');
  size_t pos = 0;
  for (;;) {
    size_t nl = content.find('\n', pos);
    std::string_view line = content.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
    out += "\n";
    if (!line.empty()) {
      out += pad;
      out.append(line);
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

std::string string_scalar(std::string_view s, size_t indent) {
  StringFacts f = analyse(s);
  if (f.has_lf) {
    if (f.escape || f.space_before_break || s.back() == ' ') return double_quoted(s);
    return literal_block(s, indent);
  }
  if (f.escape) return double_quoted(s);
  if (reads_as_other_type(s) || cannot_stand_plain(s)) return single_quoted(s);
  return std::string(s);
}

std::string float_text(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string out(buf, ec == std::errc() ? p : buf);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

bool shorthand_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::strchr("-_;/?:@&=+$.~*'()", c) != nullptr;
}
bool verbatim_char(char c) {
  return shorthand_char(c) || c == ',' || c == '!' || c == '[' || c == ']';
}

bool shorthand_suffix(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c == '\0' || !shorthand_char(c)) return false;
  }
  return true;
}

// A tag as it is written before its value: "!name", "!!name" or the
// verbatim "!<...>" with percent-escapes for anything else.
std::string tag_text(const std::string& tag) {
  static const std::string CORE = "tag:yaml.org,2002:";
  if (tag.size() > 1 && tag[0] == '!' && shorthand_suffix(std::string_view(tag).substr(1))) {
    return tag;
  }
  if (tag.compare(0, CORE.size(), CORE) == 0 &&
      shorthand_suffix(std::string_view(tag).substr(CORE.size()))) {
    return "!!" + tag.substr(CORE.size());
  }
  std::string out = "!<";
  for (char c : tag) {
    if (verbatim_char(c))
      out.push_back(c);
    else
      out += "%" + hex(static_cast<unsigned char>(c), 2);
  }
  out += ">";
  return out;
}

struct Emitter {
  std::string out;
  std::string error;

  bool fail(std::string e) {
    if (error.empty()) error = std::move(e);
    return false;
  }

  static bool is_collection(const YamlValue& v) {
    auto k = v.kind();
    if (k == YamlValue::Kind::Sequence) return !v.as_sequence().empty();
    if (k == YamlValue::Kind::Mapping) return !v.as_mapping().empty();
    return false;
  }

  // A value that stands on one line after "key: " (or "- "), or nullopt for
  // a non-empty collection; literal blocks come back with their lines.
  bool inline_text(const YamlValue& v, size_t indent, std::string& text) {
    switch (v.kind()) {
      case YamlValue::Kind::Null:
        text = "null";
        return true;
      case YamlValue::Kind::Bool:
        text = v.as_bool() ? "true" : "false";
        return true;
      case YamlValue::Kind::Int:
        text = std::to_string(v.as_int());
        return true;
      case YamlValue::Kind::UInt:
        text = std::to_string(v.as_uint());
        return true;
      case YamlValue::Kind::Float:
        // A number the double cannot give back is written as it was read.
        text = v.float_source().empty() ? float_text(v.as_float()) : v.float_source();
        return true;
      case YamlValue::Kind::String:
        if (!is_valid_utf8(v.as_string())) return fail("string is not valid UTF-8");
        text = string_scalar(v.as_string(), indent);
        return true;
      case YamlValue::Kind::Sequence:
        text = "[]";
        return true;
      case YamlValue::Kind::Mapping:
        text = "{}";
        return true;
      case YamlValue::Kind::Tagged:
        break;
    }
    return fail("unreachable");
  }

  bool tag_prefix(const YamlValue& v, std::string& prefix, const YamlValue*& inner) {
    inner = &v;
    if (v.kind() != YamlValue::Kind::Tagged) return true;
    const YamlTagged& t = v.as_tagged();
    if (t.tag.empty()) return fail("cannot write an empty tag");
    if (!is_valid_utf8(t.tag)) return fail("tag is not valid UTF-8");
    if (t.value->kind() == YamlValue::Kind::Tagged)
      return fail("cannot write a value with two tags");
    prefix = tag_text(t.tag);
    inner = t.value.get();
    return true;
  }

  // Writes `lead` (already placed at column `indent`, e.g. "- ", "? ", ": ")
  // followed by the value; collections continue on the lines below.
  bool item(const std::string& lead, const YamlValue& v, size_t indent, size_t depth) {
    if (depth > MAX_DEPTH) return fail("value nested too deeply");
    std::string tag;
    const YamlValue* inner;
    if (!tag_prefix(v, tag, inner)) return false;
    if (!is_collection(*inner)) {
      std::string text;
      if (!inline_text(*inner, indent, text)) return false;
      out += lead + (tag.empty() ? text : tag + " " + text) + "\n";
      return true;
    }
    if (!tag.empty()) {
      out += lead + tag + "\n";
      return collection(*inner, indent + 2, depth);
    }
    // Compact form: the first line of the nested block shares the line of
    // the lead ("- - a", "- key: v").
    size_t start = out.size();
    if (!collection(*inner, indent + 2, depth)) return false;
    out.replace(start, indent + 2, lead);
    return true;
  }

  bool collection(const YamlValue& v, size_t indent, size_t depth) {
    if (v.kind() == YamlValue::Kind::Sequence) {
      for (const auto& item_value : v.as_sequence()) {
        out.append(indent, ' ');
        if (!item("- ", item_value, indent, depth + 1)) return false;
      }
      return true;
    }
    return mapping(v.as_mapping(), indent, depth + 1);
  }

  // The key's one-line form, or false when it needs the explicit "? " form.
  bool simple_key(const YamlValue& k, std::string& text) {
    std::string tag;
    const YamlValue* inner;
    if (!tag_prefix(k, tag, inner)) return false;
    if (is_collection(*inner)) return false;
    if (!inline_text(*inner, 0, text)) return false;
    if (!tag.empty()) text = tag + " " + text;
    return text.find('\n') == std::string::npos && text.size() <= MAX_SIMPLE_KEY;
  }

  bool mapping(const YamlMapping& m, size_t indent, size_t depth) {
    if (depth > MAX_DEPTH) return fail("value nested too deeply");
    std::string pad(indent, ' ');
    for (const auto& [k, v] : m) {
      std::string key;
      bool simple = simple_key(k, key);
      if (!error.empty()) return false;
      if (!simple) {
        out += pad;
        if (!item("? ", k, indent, depth)) return false;
        out += pad;
        if (!item(": ", v, indent, depth)) return false;
        continue;
      }
      std::string tag;
      const YamlValue* inner;
      if (!tag_prefix(v, tag, inner)) return false;
      out += pad + key + ":";
      if (!is_collection(*inner)) {
        std::string text;
        if (!inline_text(*inner, indent, text)) return false;
        out += " " + (tag.empty() ? text : tag + " " + text) + "\n";
        continue;
      }
      out += tag.empty() ? "\n" : " " + tag + "\n";
      // A sequence stands at the key's own column, a mapping two further in.
      size_t child = inner->kind() == YamlValue::Kind::Sequence ? indent : indent + 2;
      if (!collection(*inner, child, depth)) return false;
    }
    return true;
  }
};

}  // namespace

Result<std::string, std::string> emit_yaml_mapping(const YamlMapping& mapping) {
  if (mapping.empty()) return std::string("{}\n");
  Emitter e;
  if (!e.mapping(mapping, 0, 0)) return err(std::move(e.error));
  return std::move(e.out);
}

std::string emit_yaml_string(std::string_view s, size_t indent) {
  if (!is_valid_utf8(s)) return string_scalar(sanitize_utf8(s), indent);
  return string_scalar(s, indent);
}

}  // namespace velmor
