// The YAML value model: values, their structural equality, and the
// insertion-ordered mapping.
#include <charconv>
#include <cmath>
#include <optional>

#include "vault/yaml.h"

namespace velmor {

namespace {

// A decimal number as sign, significant digits (no leading or trailing
// zeros) and the power of ten of the last digit; zero has no digits and no
// sign. nullopt for text that is no decimal number or whose exponent is
// beyond any double's reach.
struct Decimal {
  // "120.50" gives digits "1205" with exponent -1, and "1.2e2" gives "12" with exponent 1. Two
  // texts name the same number exactly when their Decimals are equal.
  bool negative = false;
  std::string digits;
  int64_t exponent = 0;
  bool operator==(const Decimal&) const = default;
};

// Only the first "." is taken. A second one ends the loop, and the leftover text then makes the
// result nullopt.
std::optional<Decimal> decimal_of(std::string_view s) {
  Decimal d;
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) d.negative = s[i++] == '-';
  int64_t fraction = 0;
  bool dot = false, any = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.' && !dot) {
      dot = true;
    } else if (c >= '0' && c <= '9') {
      any = true;
      if (dot) ++fraction;
      // Leading zeros are skipped. "0.050" gives digits "50" with fraction 3, which trimming below
      // turns into "5" with exponent -2.
      if (c != '0' || !d.digits.empty()) d.digits.push_back(c);
    } else {
      break;
    }
  }
  if (!any) return std::nullopt;
  int64_t power = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    // At most nine exponent digits keep power far from int64 overflow. "1e" and "1e-" give
    // nullopt.
    if (i == s.size() || s.size() - i > 9) return std::nullopt;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      power = power * 10 + (s[i] - '0');
    }
    if (neg) power = -power;
  }
  if (i != s.size()) return std::nullopt;
  // Leading zeros were never taken; the digits run down to 10^-fraction.
  d.exponent = power - fraction;
  while (!d.digits.empty() && d.digits.back() == '0') {
    d.digits.pop_back();
    ++d.exponent;
  }
  // An all-zero number drops its sign, so "-0.0" and "0" compare equal.
  if (d.digits.empty()) return Decimal{};
  return d;
}

// Whether the shortest text of `d` names the same number as `text`. An
// integer too large for 64 bits never does: the float form would add ".0".
bool gives_back(double d, std::string_view text) {
  // "0.1" prints back as "0.1" and loses its text. "0.10000000000000001" prints as "0.1", so its
  // text is kept. "1e400" is infinite and also keeps its text.
  if (!std::isfinite(d) || text.find_first_of(".eE") == std::string_view::npos) return false;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return false;
  auto written = decimal_of(std::string_view(buf, end - buf));
  auto read = decimal_of(text);
  return written && read && *written == *read;
}

}  // namespace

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
// Values that fit int64 become Int, so UInt holds only values above INT64_MAX. uinteger(5)
// therefore equals integer(5) under the kind-first equality.
YamlValue YamlValue::uinteger(uint64_t u) {
  YamlValue v;
  if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    v.v_ = static_cast<int64_t>(u);
  } else {
    v.v_ = u;
  }
  return v;
}
YamlValue YamlValue::floating(double d) {
  YamlValue v;
  v.v_ = YamlFloat{d, {}};
  return v;
}
YamlValue YamlValue::floating(double d, std::string_view text) {
  YamlValue v;
  // The source text is kept only when the shortest text of d would not name the same number; the
  // writer then prints that text.
  v.v_ = YamlFloat{d, gives_back(d, text) ? std::string() : std::string(text)};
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

// Relies on Kind listing its enumerators in the order of the variant's alternatives.
YamlValue::Kind YamlValue::kind() const { return static_cast<Kind>(v_.index()); }

// std::get throws std::bad_variant_access when the value holds another kind.
bool YamlValue::as_bool() const { return std::get<bool>(v_); }
int64_t YamlValue::as_int() const { return std::get<int64_t>(v_); }
uint64_t YamlValue::as_uint() const { return std::get<uint64_t>(v_); }
double YamlValue::as_float() const { return std::get<YamlFloat>(v_).value; }
const std::string& YamlValue::float_source() const { return std::get<YamlFloat>(v_).text; }
const std::string& YamlValue::as_string() const { return std::get<std::string>(v_); }
const YamlSequence& YamlValue::as_sequence() const { return std::get<YamlSequence>(v_); }
YamlSequence& YamlValue::as_sequence() { return std::get<YamlSequence>(v_); }
const YamlMapping& YamlValue::as_mapping() const { return std::get<YamlMapping>(v_); }
YamlMapping& YamlValue::as_mapping() { return std::get<YamlMapping>(v_); }
const YamlTagged& YamlValue::as_tagged() const { return std::get<YamlTagged>(v_); }

// Peels every layer of tags, not just one.
const YamlValue& YamlValue::untagged() const {
  const YamlValue* v = this;
  while (v->kind() == Kind::Tagged) v = v->as_tagged().value.get();
  return *v;
}

// Kinds are compared first, so Int 1 differs from Float 1.0. Floats compare by value only, never
// by their kept source text.
bool YamlValue::operator==(const YamlValue& other) const {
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

// A linear scan using structural equality.
const YamlValue* YamlMapping::find(const YamlValue& key) const {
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

// Matches only keys holding a string with the same text, so an integer key 1 is not found by
// get("1").
const YamlValue* YamlMapping::get(std::string_view key) const {
  for (const auto& e : entries_) {
    if (e.first.is_string() && e.first.as_string() == key) return &e.second;
  }
  return nullptr;
}

// Replacing keeps the existing key's position; only new keys are appended.
void YamlMapping::insert(YamlValue key, YamlValue value) {
  if (YamlValue* v = find(key)) {
    *v = std::move(value);
  } else {
    entries_.emplace_back(std::move(key), std::move(value));
  }
}

// The last entry moves into the removed slot, so order changes: removing a from a, b, c leaves c,
// b.
bool YamlMapping::swap_remove(const YamlValue& key) {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].first == key) {
      if (i + 1 != entries_.size()) entries_[i] = std::move(entries_.back());
      entries_.pop_back();
      return true;
    }
  }
  return false;
}

// Does no duplicate check; the caller must ensure the key is new.
void YamlMapping::push_back(YamlValue key, YamlValue value) {
  entries_.emplace_back(std::move(key), std::move(value));
}

// Order-sensitive: {a: 1, b: 2} differs from {b: 2, a: 1}.
bool YamlMapping::operator==(const YamlMapping& other) const { return entries_ == other.entries_; }

}  // namespace velmor
