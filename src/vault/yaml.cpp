// YAML reader (libyaml's event API under our own node tree and resolver)
// and the block writer of front matter.
//
// The writer and the resolver share one plain-scalar rule, so that whatever
// the writer leaves plain reads back as the same string.
#include "vault/yaml.h"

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

namespace velmor {

// ---------------------------------------------------------------------------
// Value model

YamlValue YamlValue::boolean(bool b) {
  YamlValue v;
  v.v_ = b;
  return v;
}
YamlValue YamlValue::integer(int64_t i) {
  YamlValue v;
  v.v_ = i;
  return v;
}
YamlValue YamlValue::uinteger(uint64_t u) {
  YamlValue v;
  // A value that fits in int64_t is stored as Int. So 5 made here equals YamlValue::integer(5)
  // under operator==, which compares the variant index first. Only values above INT64_MAX are
  // stored as UInt.
  if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    v.v_ = static_cast<int64_t>(u);
  } else {
    v.v_ = u;
  }
  return v;
}
YamlValue YamlValue::floating(double d) {
  YamlValue v;
  v.v_ = d;
  return v;
}
YamlValue YamlValue::string(std::string s) {
  YamlValue v;
  v.v_ = std::move(s);
  return v;
}
YamlValue YamlValue::sequence(YamlSequence items) {
  YamlValue v;
  v.v_ = std::move(items);
  return v;
}
YamlValue YamlValue::mapping(YamlMapping m) {
  YamlValue v;
  v.v_ = std::move(m);
  return v;
}
YamlValue YamlValue::tagged(std::string tag, YamlValue inner) {
  YamlValue v;
  v.v_ = YamlTagged{std::move(tag), std::make_shared<YamlValue>(std::move(inner))};
  return v;
}

// Kind is the variant's alternative index, so the enumerators must be in the same order as the
// alternatives of v_.
YamlValue::Kind YamlValue::kind() const { return static_cast<Kind>(v_.index()); }

// Each accessor uses std::get, which throws std::bad_variant_access when the value holds another
// kind; callers check kind() first.
bool YamlValue::as_bool() const { return std::get<bool>(v_); }
int64_t YamlValue::as_int() const { return std::get<int64_t>(v_); }
uint64_t YamlValue::as_uint() const { return std::get<uint64_t>(v_); }
double YamlValue::as_float() const { return std::get<double>(v_); }
const std::string& YamlValue::as_string() const { return std::get<std::string>(v_); }
const YamlSequence& YamlValue::as_sequence() const { return std::get<YamlSequence>(v_); }
YamlSequence& YamlValue::as_sequence() { return std::get<YamlSequence>(v_); }
const YamlMapping& YamlValue::as_mapping() const { return std::get<YamlMapping>(v_); }
YamlMapping& YamlValue::as_mapping() { return std::get<YamlMapping>(v_); }
const YamlTagged& YamlValue::as_tagged() const { return std::get<YamlTagged>(v_); }

const YamlValue& YamlValue::untagged() const {
  const YamlValue* v = this;
  while (v->kind() == Kind::Tagged) v = v->as_tagged().value.get();
  return *v;
}

bool YamlValue::operator==(const YamlValue& other) const {
  // Values of different kinds are never equal: Int 1 is not Float 1.0, and a tagged value is not
  // its untagged inner value.
  if (v_.index() != other.v_.index()) return false;
  switch (kind()) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return as_bool() == other.as_bool();
    case Kind::Int:
      return as_int() == other.as_int();
    case Kind::UInt:
      return as_uint() == other.as_uint();
    case Kind::Float: {
      // Structural equality: NaN equals NaN, so a value equals its copy.
      double a = as_float(), b = other.as_float();
      return a == b || (std::isnan(a) && std::isnan(b));
    }
    case Kind::String:
      return as_string() == other.as_string();
    case Kind::Sequence:
      return as_sequence() == other.as_sequence();
    case Kind::Mapping:
      return as_mapping() == other.as_mapping();
    case Kind::Tagged:
      return as_tagged().tag == other.as_tagged().tag &&
             *as_tagged().value == *other.as_tagged().value;
  }
  return false;
}

const YamlValue* YamlMapping::find(const YamlValue& key) const {
  // A linear scan with structural equality that returns the first matching entry, so a lookup
  // costs time linear in the number of keys.
  for (const auto& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

YamlValue* YamlMapping::find(const YamlValue& key) {
  for (auto& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

const YamlValue* YamlMapping::get(std::string_view key) const {
  for (const auto& e : entries_) {
    // Only keys of kind String match; a tagged key with the same text is passed over.
    if (e.first.is_string() && e.first.as_string() == key) return &e.second;
  }
  return nullptr;
}

void YamlMapping::insert(YamlValue key, YamlValue value) {
  // An existing key keeps its position and only its value is replaced; a new key is appended at
  // the end.
  if (YamlValue* v = find(key)) {
    *v = std::move(value);
  } else {
    entries_.emplace_back(std::move(key), std::move(value));
  }
}

bool YamlMapping::swap_remove(const YamlValue& key) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].first == key) {
      // The last entry moves into the freed slot, so order is not kept: removing "a" from [a, b,
      // c] leaves [c, b], while removing "b" leaves [a, c].
      if (i + 1 != entries_.size()) entries_[i] = std::move(entries_.back());
      entries_.pop_back();
      return true;
    }
  }
  return false;
}

void YamlMapping::push_back(YamlValue key, YamlValue value) {
  // Appends without looking for an equal key; resolve_at checks for duplicates itself before using
  // this.
  entries_.emplace_back(std::move(key), std::move(value));
}

bool YamlMapping::operator==(const YamlMapping& other) const { return entries_ == other.entries_; }

// ---------------------------------------------------------------------------
// Reader

YamlNode::YamlNode() = default;
YamlNode::~YamlNode() = default;
YamlNode::YamlNode(const YamlNode&) = default;
YamlNode::YamlNode(YamlNode&&) noexcept = default;
YamlNode& YamlNode::operator=(const YamlNode&) = default;
YamlNode& YamlNode::operator=(YamlNode&&) noexcept = default;

namespace {

// Nesting and alias expansion are bounded so that hostile input (deep
// brackets, "billion laughs" aliases) fails cleanly instead of exhausting
// the stack or memory.
constexpr size_t kMaxDepth = 256;
// The total node_weight that all alias uses in one parse may add up to; going past it ends the
// parse.
constexpr size_t kMaxExpansion = size_t{1} << 18;

std::string position(const yaml_mark_t& m) {
  // libyaml counts lines and columns from zero; messages show them from one.
  return "line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

// Builds the message from libyaml's problem. Scanner and parser errors add a line and column,
// reader errors add a byte offset, and a context adds its own text and position.
std::string parser_error(const yaml_parser_t& p) {
  std::string msg = p.problem ? p.problem : "unknown YAML error";
  if (p.error == YAML_SCANNER_ERROR || p.error == YAML_PARSER_ERROR) {
    msg += " at " + position(p.problem_mark);
  } else if (p.error == YAML_READER_ERROR) {
    msg += " at byte " + std::to_string(p.problem_offset);
  }
  if (p.context) {
    msg += ", ";
    msg += p.context;
    msg += " at " + position(p.context_mark);
  }
  return msg;
}

std::string tag_of(const yaml_char_t* tag) {
  // libyaml gives a null pointer for an absent tag or anchor; this is mapped to the empty text,
  // which the rest of the code treats as "none".
  return tag ? std::string(reinterpret_cast<const char*>(tag)) : std::string();
}

// Weight of a node for the alias expansion budget: one per node and one per
// 64 bytes of scalar text.
size_t node_weight(const YamlNode& n) {
  // Example: a scalar of 130 bytes weighs 1 + 2 = 3, and a sequence of two such scalars weighs 1 +
  // 3 + 3 = 7.
  size_t w = 1 + n.scalar.size() / 64;
  for (const auto& i : n.items) w += node_weight(i);
  for (const auto& [k, v] : n.entries) w += node_weight(k) + node_weight(v);
  return w;
}

// Receives libyaml's events in stream order and builds each document's tree from the bottom up.
// Open collections wait on the stack, and each finished node is placed into the collection below
// it.
struct Builder {
  // A collection under construction; a mapping keeps its pending key.
  struct Frame {
    YamlNode node;
    std::string anchor;
    // A mapping's key waits here until its value arrives, then the pair is added to entries.
    std::optional<YamlNode> key;
  };
  std::vector<Frame> stack;
  // Each anchor holds a copy of its node as finished. A later anchor with the same name replaces
  // the earlier one for the aliases that follow.
  std::map<std::string, YamlNode> anchors;
  std::vector<YamlNode> documents;
  std::optional<YamlNode> root;
  // The running sum of the weights of all alias copies made in this parse.
  size_t expanded = 0;

  // Places a finished node into its parent (or as the document root).
  void place(YamlNode node, const std::string& anchor) {
    // A collection's anchor is recorded only when its end event arrives, so an alias inside the
    // collection it names finds no anchor and fails as unknown.
    if (!anchor.empty()) anchors[anchor] = node;
    if (stack.empty()) {
      root = std::move(node);
      return;
    }
    Frame& top = stack.back();
    // Inside a mapping the children alternate: a node that arrives while no key is pending becomes
    // the key, and the next one becomes its value.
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
    YamlMark mark{ev.start_mark.line, ev.start_mark.column};
    switch (ev.type) {
      case YAML_DOCUMENT_START_EVENT:
        // Each document starts with no root; only a document that produced a node is added to
        // documents.
        root.reset();
        break;
      case YAML_DOCUMENT_END_EVENT:
        if (root) documents.push_back(std::move(*root));
        root.reset();
        break;
      case YAML_SCALAR_EVENT: {
        YamlNode n;
        n.kind = YamlNode::Kind::Scalar;
        n.tag = tag_of(ev.data.scalar.tag);
        n.scalar.assign(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
        n.plain = ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        n.mark = mark;
        place(std::move(n), tag_of(ev.data.scalar.anchor));
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        // The stack holds the open collections, so at most kMaxDepth of them can be nested before
        // the parse stops with this message.
        if (stack.size() >= kMaxDepth) {
          return "nesting deeper than " + std::to_string(kMaxDepth) + " levels at " +
                 position(ev.start_mark);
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
        Frame f = std::move(stack.back());
        stack.pop_back();
        place(std::move(f.node), f.anchor);
        break;
      }
      case YAML_ALIAS_EVENT: {
        std::string name = tag_of(ev.data.alias.anchor);
        auto it = anchors.find(name);
        if (it == anchors.end()) {
          return "unknown anchor \"" + name + "\" at " + position(ev.start_mark);
        }
        // Every use adds the full weight of the copied tree, so aliases of aliases are counted by
        // their expanded size rather than by their length in the text.
        expanded += node_weight(it->second);
        if (expanded > kMaxExpansion) {
          return "aliases expand too far at " + position(ev.start_mark);
        }
        YamlNode copy = it->second;
        // The copy carries the alias's position, so messages about it point at the alias. The
        // nodes inside it keep their marks from the anchored original.
        copy.mark = mark;
        // The copy is placed with no anchor, so an alias never defines or replaces one.
        place(std::move(copy), "");
        break;
      }
      default:
        break;
    }
    return {};
  }
};

}  // namespace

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
    // On failure there is no event to free; parser_error reads libyaml's problem fields before the
    // parser is deleted.
    if (!yaml_parser_parse(&parser, &ev)) {
      failure = parser_error(parser);
      break;
    }
    bool done = ev.type == YAML_STREAM_END_EVENT;
    failure = b.take(ev);
    // The event is freed right after take, which has already copied every string it needs out of
    // it.
    yaml_event_delete(&ev);
    if (done || !failure.empty()) break;
  }
  // The parser is freed on every path, success or failure.
  yaml_parser_delete(&parser);
  if (!failure.empty()) return err(std::move(failure));
  // Documents are returned only after the stream end event arrives.
  return std::move(b.documents);
}

// ---------------------------------------------------------------------------
// Plain scalar resolution

namespace {

bool all_of(std::string_view s, bool (*pred)(char)) {
  // An empty run never matches, so a sign with no digits after it, like "-", is not read as a
  // number.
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
  bool neg = false;
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    neg = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  // A prefix counts only when at least one digit follows it, and only in lower case. "0x" alone
  // and "0X1F" fall through to the decimal check and fail it.
  if (digits.size() > 2 && digits[0] == '0' &&
      (digits[1] == 'x' || digits[1] == 'o' || digits[1] == 'b')) {
    base = digits[1] == 'x' ? 16 : digits[1] == 'o' ? 8 : 2;
    digits.remove_prefix(2);
    bool (*pred)(char) = base == 16 ? is_hex : base == 8 ? is_oct : is_bin;
    if (!all_of(digits, pred)) return std::nullopt;
  } else {
    if (!all_of(digits, is_dec)) return std::nullopt;
    // A decimal with a leading zero such as "0123" is not an integer. It is not float text either,
    // so resolve_plain turns it into a string.
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
  }
  uint64_t mag = 0;
  // The sign was already removed, so from_chars only ever parses the magnitude, with the base
  // chosen above. "-0x10" reads as -16.
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag, base);
  if (ec != std::errc() || p != digits.data() + digits.size()) {
    // Too large for 64 bits: a decimal one still reads as a number (float).
    if (base != 10) return std::nullopt;
    double d = std::strtod(std::string(digits).c_str(), nullptr);
    return YamlValue::floating(neg ? -d : d);
  }
  if (!neg) return YamlValue::uinteger(mag);
  if (mag <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return YamlValue::integer(-static_cast<int64_t>(mag));
  }
  // -9223372036854775808 has a magnitude one more than INT64_MAX, which cannot be negated as an
  // int64_t, so it is mapped to INT64_MIN directly.
  if (mag == static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
    return YamlValue::integer(std::numeric_limits<int64_t>::min());
  }
  if (base != 10) return std::nullopt;
  return YamlValue::floating(-static_cast<double>(mag));
}

// [-+]? ( \.[0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?, with a
// "." or an exponent (otherwise it is an integer or a string).
bool is_float_text(std::string_view s) {
  // Examples: "1." , ".5", "+2e-3" and "1E5" match. ".", "1e", "e5" and a bare "1" do not.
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

// The caller passes only text accepted by is_float_text, so s[0] exists. The sign is removed first
// because std::from_chars does not accept a leading "+".
double parse_float(std::string_view s) {
  bool neg = false;
  if (s[0] == '-' || s[0] == '+') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  double d = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
  // For an out-of-range result std::from_chars leaves d unchanged. strtod_l then gives the
  // saturated value: "1e999" becomes infinity and "1e-999" becomes zero.
  if (ec == std::errc::result_out_of_range) {
    // Overflow gives infinity and underflow zero, as strtod does; the C
    // locale keeps the decimal point a ".".
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    d = strtod_l(std::string(s).c_str(), nullptr, c_locale);
  }
  (void)p;
  return neg ? -d : d;
}

std::optional<double> resolve_special_float(std::string_view s) {
  std::string_view body = s;
  bool neg = false;
  // With a sign only infinity is accepted, so "-.nan" and "+.nan" are not NaN and resolve_plain
  // keeps them as strings.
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

// The value of a plain scalar.
YamlValue resolve_plain(std::string_view s) {
  // The null and boolean words come first, and only in these exact spellings: "yes", "on" and
  // "tRue" stay strings.
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return YamlValue::null();
  if (s == "true" || s == "True" || s == "TRUE") return YamlValue::boolean(true);
  if (s == "false" || s == "False" || s == "FALSE") return YamlValue::boolean(false);
  char c = s[0];
  // Text that cannot start a number, such as "abc" or "#x", becomes a string without any number
  // parsing.
  if (!(is_dec(c) || c == '-' || c == '+' || c == '.')) return YamlValue::string(std::string(s));
  if (auto i = resolve_int(s)) return std::move(*i);
  if (is_float_text(s)) return YamlValue::floating(parse_float(s));
  // Reached by ".inf", "-.Inf" or ".NaN": these start with "." or a sign but are neither integers
  // nor float text.
  if (auto f = resolve_special_float(s)) return YamlValue::floating(*f);
  return YamlValue::string(std::string(s));
}

// A hash that agrees with YamlValue's structural equality: both zeros hash
// alike, as do all NaNs.
size_t hash_value(const YamlValue& v) {
  // A hash-combining step. Its order matters, so sequences and mappings hash their items in order,
  // matching equality, which also compares in order.
  auto mix = [](size_t seed, size_t h) {
    return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
  };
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
      // 0.0 and -0.0 compare equal, and operator== makes every NaN equal to every other NaN, so
      // each of these groups gets one fixed hash instead of std::hash<double>'s.
      if (d == 0 || std::isnan(d)) return mix(h, std::isnan(d) ? 1 : 0);
      return mix(h, std::hash<double>{}(d));
    }
    case YamlValue::Kind::String:
      return mix(h, std::hash<std::string>{}(v.as_string()));
    case YamlValue::Kind::Sequence:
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

struct KeyHash {
  // The set stores pointers into the resolved keys; hashing and equality look through them to the
  // values.
  size_t operator()(const YamlValue* v) const { return hash_value(*v); }
};
struct KeyEqual {
  bool operator()(const YamlValue* a, const YamlValue* b) const { return *a == *b; }
};

std::string describe_key(const YamlNode& key) {
  // A scalar key is shown by its raw text in double quotes; a collection key only by its kind.
  if (key.kind == YamlNode::Kind::Scalar) return "\"" + key.scalar + "\"";
  return key.kind == YamlNode::Kind::Sequence ? "sequence" : "mapping";
}

// Recursion depth is bounded by the nesting limit the builder has already enforced.
Result<YamlValue, std::string> resolve_at(const YamlNode& node) {
  YamlValue value;
  switch (node.kind) {
    case YamlNode::Kind::Scalar:
      // Only plain scalars are resolved: plain 12 is Int, while '12' and "12" are strings. The tag
      // does not choose the type here; it only wraps the result below.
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
        // Keys are compared as resolved values: "1" and "+1" are both Int 1 and so collide, while
        // "1" and "1.0" are of different kinds and do not.
        if (!seen.insert(&keys.back()).second) {
          return err("duplicate key " + describe_key(k) + " at line " +
                     std::to_string(k.mark.line + 1) + " column " +
                     std::to_string(k.mark.column + 1));
        }
        // A value is resolved only after its key has passed the duplicate check, so a duplicate is
        // reported before anything in its value.
        VELMOR_TRY(auto val, resolve_at(v));
        values.push_back(std::move(val));
      }
      // The pairs are appended without a further check, because every key was proven unique above.
      YamlMapping m;
      for (size_t i = 0; i < keys.size(); ++i)
        m.push_back(std::move(keys[i]), std::move(values[i]));
      value = YamlValue::mapping(std::move(m));
      break;
    }
  }
  // The tag text is kept as libyaml reports it, with tag handles already expanded, and wraps the
  // whole resolved value.
  if (!node.tag.empty()) return YamlValue::tagged(node.tag, std::move(value));
  return value;
}

}  // namespace

Result<YamlValue, std::string> resolve_yaml_node(const YamlNode& node) { return resolve_at(node); }

Result<YamlMapping, std::string> parse_yaml_mapping(std::string_view text) {
  VELMOR_TRY(auto docs, parse_yaml_documents(text));
  // Empty text, or text holding only comments, has no document.
  if (docs.empty()) return err(std::string("no YAML document found"));
  if (docs.size() > 1) {
    return err("expected one YAML document, found a second at " + std::string("line ") +
               std::to_string(docs[1].mark.line + 1) + " column " +
               std::to_string(docs[1].mark.column + 1));
  }
  const YamlNode& root = docs[0];
  // The root must be an untagged mapping. A tagged mapping is reported as "tagged value", not as a
  // mapping.
  if (root.kind != YamlNode::Kind::Mapping || !root.tag.empty()) {
    std::string what = !root.tag.empty()                       ? "tagged value"
                       : root.kind == YamlNode::Kind::Sequence ? "sequence"
                                                               : "scalar";
    return err("expected a mapping, found a " + what + " at line " +
               std::to_string(root.mark.line + 1) + " column " +
               std::to_string(root.mark.column + 1));
  }
  VELMOR_TRY(auto value, resolve_at(root));
  // The root was checked above to be an untagged mapping, so the resolved value holds a mapping.
  return std::move(value.as_mapping());
}

// ---------------------------------------------------------------------------
// Writer

namespace {

// libyaml refuses an implicit key that runs past 1024 characters.
constexpr size_t kMaxSimpleKey = 1000;

// The printable set of the writer: line feed, U+0020..U+007E, and
// U+00A0 upward other than U+FEFF, U+FFFE and U+FFFF.
bool is_printable(char32_t c) {
  // Tab, carriage return and U+0085 fall outside this set, so a string holding them is written
  // double-quoted with escapes.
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

// Scans the text once as UTF-8. A byte that does not decode marks the string for escaping and
// counts as U+FFFD when deciding whether a space stands before a break.
StringFacts analyse(std::string_view s) {
  StringFacts f;
  size_t i = 0;
  char32_t prev = 0;
  while (i < s.size()) {
    char32_t c;
    if (!text::decode_utf8(s, i, c)) {
      f.escape = true;
      prev = 0xFFFD;
      continue;
    }
    if (c == '\n') {
      f.has_lf = true;
      // Example: "a \nb" has a space right before its line feed.
      if (prev == ' ') f.space_before_break = true;
    }
    if (needs_escape(c)) f.escape = true;
    prev = c;
  }
  return f;
}

bool reads_as_other_type(std::string_view s) {
  // Catches every text that would not read back as itself when plain, e.g. "", "~", "true", "12",
  // "1.5", ".inf". Empty text is caught here, so cannot_stand_plain never receives an empty
  // string.
  if (!resolve_plain(s).is_string()) return true;
  // A signed or unsigned run of digits with a leading zero, such as "0123".
  std::string_view d = s;
  if (!d.empty() && (d[0] == '-' || d[0] == '+')) d.remove_prefix(1);
  // Example: "0123" and "-007" would read back as strings, yet they are quoted as well.
  return d.size() > 1 && d[0] == '0' && all_of(d, is_dec);
}

bool cannot_stand_plain(std::string_view s) {
  // Examples that are refused: " a", "a ", "&x", "- a", "?", "a: b", "x #y", "key:". A "-"
  // followed by anything other than a space, as in "-a", may stay plain.
  if (s.front() == ' ' || s.back() == ' ') return true;
  if (std::strchr("!\"#%&'*,>@[]`{}|", s.front())) return true;
  if ((s.front() == '?' || s.front() == ':' || s.front() == '-') &&
      (s.size() == 1 || s[1] == ' ')) {
    return true;
  }
  // Text starting like a document marker, "---" or "...", is quoted.
  if (s.substr(0, 3) == "---" || s.substr(0, 3) == "...") return true;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return true;
  return s.back() == ':';
}

// Writes v as exactly `digits` upper-case hex digits; higher bits are dropped. Example: hex(233,
// 2) gives "E9".
std::string hex(uint32_t v, int digits) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out(digits, '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) out[i] = kHex[v & 0xF];
  return out;
}

std::string double_quoted(std::string_view s) {
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    size_t start = i;
    // Callers pass valid UTF-8 only.
    if (!text::decode_utf8(s, i, c)) continue;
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
      // The character's original bytes, start through i, are copied unchanged.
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

// Only a single quote is escaped, by doubling it: it's becomes 'it''s'. It is chosen only for
// one-line text with nothing to escape, so no other character needs care.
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
  // An explicit indentation of 2 is needed when the first line starts with a space or is empty;
  // otherwise the reader would take that line's indentation from its leading spaces.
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
  // Content lines sit two columns right of `indent`, the column of the key or "-" that the block
  // belongs to. Empty lines are written without padding.
  std::string pad(indent + 2, ' ');
  size_t pos = 0;
  for (;;) {
    size_t nl = content.find('\n', pos);
    // Example: "a\nb\n" at indent 0 gives "|\n  a\n  b". The caller writes the final line feed
    // after it.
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
    // A multi-line string goes into a literal block unless it needs escapes, has a space before a
    // break, or ends in a space; those are written double-quoted on one line.
    if (f.escape || f.space_before_break || s.back() == ' ') return double_quoted(s);
    return literal_block(s, indent);
  }
  if (f.escape) return double_quoted(s);
  if (reads_as_other_type(s) || cannot_stand_plain(s)) return single_quoted(s);
  // Examples: "hello" stays plain, "12" becomes '12', "a: b" becomes 'a: b', and "a\tb" is
  // double-quoted.
  return std::string(s);
}

std::string float_text(double d) {
  if (std::isnan(d)) return ".nan";
  if (std::isinf(d)) return d > 0 ? ".inf" : "-.inf";
  char buf[64];
  // std::to_chars gives the shortest text that reads back as the same double.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string out(buf, ec == std::errc() ? p : buf);
  // Adding ".0" to a whole number such as 3 keeps it a float on reading: "3.0" is float text,
  // while "3" would resolve as Int. Exponent forms like "1e+20" are float text already.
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

// True when the text is non-empty and made only of characters allowed after "!" or "!!" in a
// shorthand tag.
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
  static const std::string kCore = "tag:yaml.org,2002:";
  if (tag.size() > 1 && tag[0] == '!' && shorthand_suffix(std::string_view(tag).substr(1))) {
    return tag;
  }
  if (tag.compare(0, kCore.size(), kCore) == 0 &&
      shorthand_suffix(std::string_view(tag).substr(kCore.size()))) {
    return "!!" + tag.substr(kCore.size());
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

// Writes block-style YAML by appending to `out`. The first failure is kept in `error`, and every
// step returns false so the whole write stops.
struct Emitter {
  std::string out;
  std::string error;

  // Only the first message is kept; later failures on the way out do not overwrite it.
  bool fail(std::string e) {
    if (error.empty()) error = std::move(e);
    return false;
  }

  // Only non-empty sequences and mappings take block form; empty ones are written inline as "[]"
  // and "{}".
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
        text = float_text(v.as_float());
        return true;
      case YamlValue::Kind::String:
        if (!text::is_valid_utf8(v.as_string())) return fail("string is not valid UTF-8");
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

  // Splits off at most one tag. `inner` points at the value to write, and `prefix` holds the tag
  // as it will be written.
  bool tag_prefix(const YamlValue& v, std::string& prefix, const YamlValue*& inner) {
    inner = &v;
    if (v.kind() != YamlValue::Kind::Tagged) return true;
    const YamlTagged& t = v.as_tagged();
    if (t.tag.empty()) return fail("cannot write an empty tag");
    if (!text::is_valid_utf8(t.tag)) return fail("tag is not valid UTF-8");
    if (t.value->kind() == YamlValue::Kind::Tagged)
      return fail("cannot write a value with two tags");
    prefix = tag_text(t.tag);
    inner = t.value.get();
    return true;
  }

  // Writes `lead` (already placed at column `indent`, e.g. "- ", "? ", ": ")
  // followed by the value; collections continue on the lines below.
  bool item(const std::string& lead, const YamlValue& v, size_t indent, size_t depth) {
    // This depth matches the reader's nesting limit, so whatever the writer accepts can be read
    // back.
    if (depth > kMaxDepth) return fail("value nested too deeply");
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
      // A tagged collection cannot share its lead's line: the tag ends the line and the block
      // starts on the next one, two columns in.
      return collection(*inner, indent + 2, depth);
    }
    // Compact form: the first line of the nested block shares the line of
    // the lead ("- - a", "- key: v").
    size_t start = out.size();
    if (!collection(*inner, indent + 2, depth)) return false;
    // The nested block's first line began with indent + 2 spaces. Those spaces are replaced by the
    // two-character lead, whose column `indent` the caller already padded to. Example: [[a]] gives
    // "- - a\n".
    out.replace(start, indent + 2, lead);
    return true;
  }

  bool collection(const YamlValue& v, size_t indent, size_t depth) {
    if (v.kind() == YamlValue::Kind::Sequence) {
      for (const auto& item_value : v.as_sequence()) {
        // Every item starts at `indent`; item() writes the "- " and whatever follows it.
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
    // A key that is multi-line, such as one written as a literal block, or longer than
    // kMaxSimpleKey takes the explicit "? " form.
    return text.find('\n') == std::string::npos && text.size() <= kMaxSimpleKey;
  }

  bool mapping(const YamlMapping& m, size_t indent, size_t depth) {
    if (depth > kMaxDepth) return fail("value nested too deeply");
    std::string pad(indent, ' ');
    for (const auto& [k, v] : m) {
      std::string key;
      bool simple = simple_key(k, key);
      if (!error.empty()) return false;
      if (!simple) {
        out += pad;
        // Explicit form: "? " followed by the key, then ": " followed by the value, both at the
        // mapping's column.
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
  // The block writer would write nothing for an empty mapping, so it is written as the flow form
  // "{}" instead.
  if (mapping.empty()) return std::string("{}\n");
  Emitter e;
  if (!e.mapping(mapping, 0, 0)) return err(std::move(e.error));
  return std::move(e.out);
}

// Unlike the mapping writer, this never fails: invalid UTF-8 is first passed through
// text::sanitize_utf8, and the style is chosen for the text that results.
std::string emit_yaml_string(std::string_view s, size_t indent) {
  if (!text::is_valid_utf8(s)) return string_scalar(text::sanitize_utf8(s), indent);
  return string_scalar(s, indent);
}

}  // namespace velmor
