// The YAML reader: libyaml's event API under our own node tree, and the
// resolver that turns nodes into values.
//
// The resolver's plain-scalar rule and the nesting bound (yaml_shared.h)
// are the writer's too, so that whatever the writer leaves plain reads back
// as the same string.
#include "vault/private/yaml_reader.h"

#include <locale.h>
#include <yaml.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <unordered_set>

#include "util/text.h"
#include "vault/yaml.h"

namespace velmor {

// Copies and moves are memberwise, so copying a node duplicates its whole subtree; Builder relies
// on this for each anchor it records and each alias it expands.
YamlNode::YamlNode() = default;
YamlNode::~YamlNode() = default;
YamlNode::YamlNode(const YamlNode&) = default;
YamlNode::YamlNode(YamlNode&&) noexcept = default;
YamlNode& YamlNode::operator=(const YamlNode&) = default;
YamlNode& YamlNode::operator=(YamlNode&&) noexcept = default;

std::string describe_mark(const YamlMark& mark) {
  return "line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

namespace {

// Alias expansion is bounded, like nesting, so that hostile input ("billion
// laughs" aliases) fails cleanly instead of exhausting memory.
constexpr size_t MAX_EXPANSION = size_t{1} << 18;

YamlMark mark_of(const yaml_mark_t& m) { return YamlMark{m.line, m.column}; }

// Scanner and parser errors carry a line and column, while reader errors (bad encoding) carry only
// a byte offset. When libyaml also gives a context, its text and mark are appended after a comma.
std::string parser_error(const yaml_parser_t& p) {
  std::string msg = p.problem ? p.problem : "unknown YAML error";
  if (p.error == YAML_SCANNER_ERROR || p.error == YAML_PARSER_ERROR) {
    msg += " at " + describe_mark(mark_of(p.problem_mark));
  } else if (p.error == YAML_READER_ERROR) {
    msg += " at byte " + std::to_string(p.problem_offset);
  }
  if (p.context) {
    msg += ", ";
    msg += p.context;
    msg += " at " + describe_mark(mark_of(p.context_mark));
  }
  return msg;
}

// Absent tags and anchors come back empty, so an empty text means "none" here. place then records
// no anchor, and resolve_at adds no tag wrapper.
std::string tag_of(const yaml_char_t* tag) {
  return tag ? std::string(reinterpret_cast<const char*>(tag)) : std::string();
}

// Weight of a node for the alias expansion budget: one per node and one per
// 64 bytes of scalar text.
size_t node_weight(const YamlNode& n) {
  // The cost is the whole subtree, charged again on every alias. A scalar of 130 bytes weighs 1 +
  // 2 = 3, so a sequence of two such scalars weighs 1 + 3 + 3 = 7.
  size_t w = 1 + n.scalar.size() / 64;
  for (const auto& i : n.items) w += node_weight(i);
  for (const auto& [k, v] : n.entries) w += node_weight(k) + node_weight(v);
  return w;
}

// Builder turns libyaml's event stream into YamlNode trees. Start events push a frame, end events
// pop it and place the finished node into the frame below. Each document's root is collected at
// its end event.
struct Builder {
  // A collection under construction; a mapping keeps its pending key.
  struct Frame {
    YamlNode node;
    std::string anchor;
    std::optional<YamlNode> key;
  };
  // One frame per open collection; take keeps the depth at or below MAX_DEPTH.
  std::vector<Frame> stack;
  // Each anchor maps to a copy of its node. Redefining a name replaces the entry, so an alias
  // takes the latest definition.
  std::map<std::string, YamlNode> anchors;
  std::vector<YamlNode> documents;
  std::optional<YamlNode> root;
  // Total alias weight expanded so far. It is never reset, so the budget covers the whole stream
  // rather than each document.
  size_t expanded = 0;

  // Places a finished node into its parent (or as the document root).
  void place(YamlNode node, const std::string& anchor) {
    // A collection is registered only when its end event arrives. An alias to it from inside
    // itself therefore finds no anchor and fails as unknown.
    if (!anchor.empty()) anchors[anchor] = node;
    if (stack.empty()) {
      root = std::move(node);
      return;
    }
    Frame& top = stack.back();
    // Mapping frames alternate: the first node placed becomes the pending key, and the next is
    // paired with it. The scalars "a" then "1" give the entry (a, 1).
    if (top.node.kind == YamlNode::Kind::Sequence) {
      top.node.items.push_back(std::move(node));
    } else if (!top.key) {
      top.key = std::move(node);
    } else {
      top.node.entries.emplace_back(std::move(*top.key), std::move(node));
      top.key.reset();
    }
  }

  // Returns an error text, or an empty text when the event was taken.
  std::string take(const yaml_event_t& ev) {
    YamlMark mark = mark_of(ev.start_mark);
    switch (ev.type) {
      case YAML_DOCUMENT_START_EVENT:
        root.reset();
        break;
      case YAML_DOCUMENT_END_EVENT:
        // A document that produced no node adds nothing to the list.
        if (root) documents.push_back(std::move(*root));
        root.reset();
        break;
      case YAML_SCALAR_EVENT: {
        YamlNode n;
        n.kind = YamlNode::Kind::Scalar;
        n.tag = tag_of(ev.data.scalar.tag);
        n.scalar.assign(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
        // Only plain scalars are typed later by resolve_plain, so a quoted "123" stays a string.
        n.plain = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        n.mark = mark;
        place(std::move(n), tag_of(ev.data.scalar.anchor));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        // The check comes before the push. With MAX_DEPTH collections already open, one more
        // fails.
        if (stack.size() >= MAX_DEPTH) {
          return "nesting deeper than " + std::to_string(MAX_DEPTH) + " levels at " +
                 describe_mark(mark_of(ev.start_mark));
        }
        Frame f;
        bool seq = ev.type == YAML_SEQUENCE_START_EVENT;
        f.node.kind = seq ? YamlNode::Kind::Sequence : YamlNode::Kind::Mapping;
        f.node.tag = tag_of(seq ? ev.data.sequence_start.tag : ev.data.mapping_start.tag);
        f.node.mark = mark;
        f.anchor = tag_of(seq ? ev.data.sequence_start.anchor : ev.data.mapping_start.anchor);
        stack.push_back(std::move(f));
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        // libyaml pairs every end event with an earlier start, so a frame is on the stack here.
        Frame f = std::move(stack.back());
        stack.pop_back();
        place(std::move(f.node), f.anchor);
        break;
      }
      case YAML_ALIAS_EVENT: {
        std::string name = tag_of(ev.data.alias.anchor);
        auto it = anchors.find(name);
        if (it == anchors.end()) {
          return "unknown anchor \"" + name + "\" at " + describe_mark(mark_of(ev.start_mark));
        }
        // The weight is charged before copying, so an alias over the budget is refused without
        // being copied.
        expanded += node_weight(it->second);
        if (expanded > MAX_EXPANSION) {
          return "aliases expand too far at " + describe_mark(mark_of(ev.start_mark));
        }
        YamlNode copy = it->second;
        // The copy takes the alias's own mark, so later errors such as a duplicate key point at
        // where the alias was used. An empty anchor keeps it from re-registering a name.
        copy.mark = mark;
        place(std::move(copy), "");
        break;
      }
      // Stream start and end carry nothing for the tree.
      default:
        break;
    }
    return {};
  }
};

}  // namespace

// Events are pulled one at a time until stream end or the first error. Builder copies out what it
// needs from each event, and the event is freed right after. Any error discards every document
// built so far.
Result<std::vector<YamlNode>, std::string> parse_yaml_documents(std::string_view text) {
  yaml_parser_t parser;
  if (!yaml_parser_initialize(&parser))
    return err(std::string("cannot initialise the YAML parser"));
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  Builder b;
  std::string failure;
  for (;;) {
    yaml_event_t ev;
    if (!yaml_parser_parse(&parser, &ev)) {
      failure = parser_error(parser);
      break;
    }
    // Read before the event is freed below.
    bool done = ev.type == YAML_STREAM_END_EVENT;
    failure = b.take(ev);
    yaml_event_delete(&ev);
    if (done || !failure.empty()) break;
  }
  // Reached on every path after a successful initialisation, so the parser is always released.
  yaml_parser_delete(&parser);
  if (!failure.empty()) return err(std::move(failure));
  return std::move(b.documents);
}

// ---------------------------------------------------------------------------
// Resolution

namespace {

// An empty text is false, so a lone sign or a bare prefix never counts as digits.
bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_oct(char c) { return c >= '0' && c <= '7'; }
bool is_bin(char c) { return c == '0' || c == '1'; }

// A prefixed (0x, 0o, 0b) or decimal integer, with an optional sign.
std::optional<YamlValue> resolve_int(std::string_view s) {
  // "0x1F" gives 31 and "-0b101" gives -5. "007" and "+" give nullopt, so resolve_plain goes on to
  // its other rules.
  bool neg = false;
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  // Only lowercase prefixes count, and the size test demands at least one digit after them. "0x"
  // alone falls to the decimal branch and fails there.
  if (digits.size() > 2 && digits[0] == '0' &&
      (digits[1] == 'x' || digits[1] == 'o' || digits[1] == 'b')) {
    base = digits[1] == 'x' ? 16 : digits[1] == 'o' ? 8 : 2;
    digits.remove_prefix(2);
    bool (*pred)(char) = base == 16 ? is_hex : base == 8 ? is_oct : is_bin;
    if (!all_of(digits, pred)) return std::nullopt;
  } else {
    if (!all_of(digits, is_dec)) return std::nullopt;
    // A lone "0" passes, but "0123" is not an integer.
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  }
  uint64_t mag = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag, base);
  // The digits were checked above, so failure here means the magnitude exceeds 64 bits.
  // "18446744073709551616" becomes a float that keeps its source text.
  if (ec != std::errc() || p != digits.data() + digits.size()) {
    // Too large for 64 bits: a decimal one still reads as a number (float).
    if (base != 10) return std::nullopt;
    double d = std::strtod(std::string(digits).c_str(), nullptr);
    return YamlValue::floating(neg ? -d : d, s);
  }
  // uinteger stores the value as Int when it fits in int64.
  if (!neg) return YamlValue::uinteger(mag);
  if (mag <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return YamlValue::integer(-static_cast<int64_t>(mag));
  }
  // "-9223372036854775808" gives mag = 2^63. Negating that as int64 would overflow, so INT64_MIN
  // is returned directly.
  if (mag == static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
    return YamlValue::integer(std::numeric_limits<int64_t>::min());
  }
  if (base != 10) return std::nullopt;
  return YamlValue::floating(-static_cast<double>(mag), s);
}

// [-+]? ( \.[0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?, with a
// "." or an exponent (otherwise it is an integer or a string).
bool is_float_text(std::string_view s) {
  // "1.", ".5", "1e3" and "-.5e-2" pass. "12" fails for lack of a dot or exponent, "." fails for
  // lack of digits, and "1e" fails for lack of exponent digits.
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < n && is_dec(s[i])) ++i, ++int_digits;
  bool dot = false;
  if (i < n && s[i] == '.') {
    dot = true;
    ++i;
    while (i < n && is_dec(s[i])) ++i, ++frac_digits;
  }
  if (int_digits == 0 && frac_digits == 0) return false;
  bool exp = false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    exp = true;
    ++i;
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    size_t exp_digits = 0;
    while (i < n && is_dec(s[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == n && (dot || exp);
}

// Expects text already accepted by is_float_text. The sign is stripped because from_chars rejects
// a leading "+", then reapplied at the end.
double parse_float(std::string_view s) {
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // from_chars leaves d untouched when out of range, so strtod_l recomputes it. The C locale is
  // created once and kept for the process.
  if (ec == std::errc::result_out_of_range) {
    // Overflow gives infinity and underflow zero, as strtod does; the C
    // locale keeps the decimal point a ".".
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    d = strtod_l(std::string(s).c_str(), nullptr, c_locale);
  }
  (void)p;
  return neg ? -d : d;
}

// A sign is allowed only with infinity: "-.inf" is negative infinity, but "-.nan" is not special
// and stays a string.
std::optional<double> resolve_special_float(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
    if (body == ".inf" || body == ".Inf" || body == ".INF") {
      return neg ? -std::numeric_limits<double>::infinity()
                 : std::numeric_limits<double>::infinity();
    }
    return std::nullopt;
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF")
    return std::numeric_limits<double>::infinity();
  if (body == ".nan" || body == ".NaN" || body == ".NAN")
    return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

}  // namespace

// Order matters: null and bool words first, then a first-character filter that sends text like
// "abc" straight to string, then integer, float and special float. For example, "" is null, "0o17"
// is 15, "007" is a string and "yes" is a string.
YamlValue resolve_plain(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return YamlValue::null();
  if (s == "true" || s == "True" || s == "TRUE") return YamlValue::boolean(true);
  if (s == "false" || s == "False" || s == "FALSE") return YamlValue::boolean(false);
  char c = s[0];
  if (!(is_dec(c) || c == '-' || c == '+' || c == '.')) return YamlValue::string(std::string(s));
  if (auto i = resolve_int(s)) return std::move(*i);
  // The source text is passed along so the value can keep it when the shortest form of the double
  // would not give back the same number.
  if (is_float_text(s)) return YamlValue::floating(parse_float(s), s);
  if (auto f = resolve_special_float(s)) return YamlValue::floating(*f);
  return YamlValue::string(std::string(s));
}

namespace {

// A hash that agrees with YamlValue's structural equality: both zeros hash
// alike, as do all NaNs.
size_t hash_value(const YamlValue& v) {
  auto mix = [](size_t seed, size_t h) {
    return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  };
  // Seeding with the kind keeps equal payloads of different kinds apart, matching operator==,
  // which compares kinds first.
  size_t h = static_cast<size_t>(v.kind());
  switch (v.kind()) {
    case YamlValue::Kind::Null:
      return h;
    case YamlValue::Kind::Bool:
      return mix(h, v.as_bool());
    case YamlValue::Kind::Int:
      return mix(h, std::hash<int64_t>{}(v.as_int()));
    case YamlValue::Kind::UInt:
      return mix(h, std::hash<uint64_t>{}(v.as_uint()));
    case YamlValue::Kind::Float: {
      double d = v.as_float();
      if (d == 0 || std::isnan(d)) return mix(h, std::isnan(d) ? 1 : 0);
      return mix(h, std::hash<double>{}(d));
    }
    case YamlValue::Kind::String:
      return mix(h, std::hash<std::string>{}(v.as_string()));
    case YamlValue::Kind::Sequence:
      // Sequence and mapping hashes depend on element order, as does their equality.
      for (const auto& item : v.as_sequence()) h = mix(h, hash_value(item));
      return h;
    case YamlValue::Kind::Mapping:
      for (const auto& [key, value] : v.as_mapping()) {
        h = mix(mix(h, hash_value(key)), hash_value(value));
      }
      return h;
    case YamlValue::Kind::Tagged:
      h = mix(h, std::hash<std::string>{}(v.as_tagged().tag));
      return mix(h, hash_value(*v.as_tagged().value));
  }
  return h;
}

// Hash and equality look through the pointers, so the set behaves as a set of values.
struct KeyHash {
  size_t operator()(const YamlValue* v) const { return hash_value(*v); }
};
struct KeyEqual {
  bool operator()(const YamlValue* a, const YamlValue* b) const { return *a == *b; }
};

// For error text only: a scalar shows its raw source in quotes, a collection only its kind.
std::string describe_key(const YamlNode& key) {
  if (key.kind == YamlNode::Kind::Scalar) return "\"" + key.scalar + "\"";
  return key.kind == YamlNode::Kind::Sequence ? "sequence" : "mapping";
}

// Recurses to the node's nesting depth. A tag wraps the value only after the inner value has been
// resolved.
Result<YamlValue, std::string> resolve_at(const YamlNode& node) {
  YamlValue value;
  switch (node.kind) {
    case YamlNode::Kind::Scalar:
      // Quoted and block scalars are always strings, whatever their text.
      value = node.plain ? resolve_plain(node.scalar) : YamlValue::string(node.scalar);
      break;
    case YamlNode::Kind::Sequence: {
      YamlSequence items;
      items.reserve(node.items.size());
      for (const auto& item : node.items) {
        VELMOR_TRY(auto v, resolve_at(item));
        items.push_back(std::move(v));
      }
      value = YamlValue::sequence(std::move(items));
      break;
    }
    case YamlNode::Kind::Mapping: {
      // Keys are checked against a hash set of the keys seen so far, so a
      // mapping with many keys reads in time linear in their number. The
      // set points into `keys`, which never reallocates.
      std::vector<YamlValue> keys;
      std::vector<YamlValue> values;
      keys.reserve(node.entries.size());
      values.reserve(node.entries.size());
      std::unordered_set<const YamlValue*, KeyHash, KeyEqual> seen;
      seen.reserve(node.entries.size());
      for (const auto& [k, v] : node.entries) {
        VELMOR_TRY(auto key, resolve_at(k));
        keys.push_back(std::move(key));
        // Keys are compared after resolution. Plain "1" and "0x1" collide, but quoted "1" and
        // plain 1 do not, because they are a string and an integer.
        if (!seen.insert(&keys.back()).second) {
          return err("duplicate key " + describe_key(k) + " at " + describe_mark(k.mark));
        }
        VELMOR_TRY(auto val, resolve_at(v));
        values.push_back(std::move(val));
      }
      // push_back adds no lookup; uniqueness was already checked above. Entries keep their source
      // order.
      YamlMapping m;
      for (size_t i = 0; i < keys.size(); ++i)
        m.push_back(std::move(keys[i]), std::move(values[i]));
      value = YamlValue::mapping(std::move(m));
      break;
    }
  }
  if (!node.tag.empty()) return YamlValue::tagged(node.tag, std::move(value));
  return value;
}

}  // namespace

// Entry point for resolving a node tree taken from parse_yaml_documents.
Result<YamlValue, std::string> resolve_yaml_node(const YamlNode& node) { return resolve_at(node); }

// Accepts exactly one document whose root is an untagged mapping. The shape is checked on the node
// tree before any resolution, so a wrong root fails without resolving its contents.
Result<YamlMapping, std::string> parse_yaml_mapping(std::string_view text) {
  VELMOR_TRY(auto docs, parse_yaml_documents(text));
  if (docs.empty()) return err(std::string("no YAML document found"));
  if (docs.size() > 1) {
    return err("expected one YAML document, found a second at " + describe_mark(docs[1].mark));
  }
  const YamlNode& root = docs[0];
  if (root.kind != YamlNode::Kind::Mapping || !root.tag.empty()) {
    std::string what = !root.tag.empty()                       ? "tagged value"
                       : root.kind == YamlNode::Kind::Sequence ? "sequence"
                                                               : "scalar";
    return err("expected a mapping, found a " + what + " at " + describe_mark(root.mark));
  }
  VELMOR_TRY(auto value, resolve_at(root));
  // The root is an untagged mapping, so the resolved value holds a mapping to move out.
  return std::move(value.as_mapping());
}

}  // namespace velmor
