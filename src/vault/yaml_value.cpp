// The YAML value model: values, their structural equality, and the
// insertion-ordered mapping.
#include <cmath>

#include "vault/yaml.h"

namespace velmor {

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

YamlValue::Kind YamlValue::kind() const { return static_cast<Kind>(v_.index()); }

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
    if (e.first.is_string() && e.first.as_string() == key) return &e.second;
  }
  return nullptr;
}

void YamlMapping::insert(YamlValue key, YamlValue value) {
  if (YamlValue* v = find(key)) {
    *v = std::move(value);
  } else {
    entries_.emplace_back(std::move(key), std::move(value));
  }
}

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

void YamlMapping::push_back(YamlValue key, YamlValue value) {
  entries_.emplace_back(std::move(key), std::move(value));
}

bool YamlMapping::operator==(const YamlMapping& other) const { return entries_ == other.entries_; }

}  // namespace velmor
