// The YAML value model of front matter: an insertion-ordered mapping of
// values (yaml_value.cpp), with the reader, libyaml events under our own
// resolver (yaml_reader.cpp), and the block writer (yaml_writer.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "util/result.h"

namespace velmor {

class YamlValue;

// Insertion-ordered mapping from values to values.
class YamlMapping {
 public:
  using Entry = std::pair<YamlValue, YamlValue>;

  // Defined below YamlValue: clang needs the element type complete.
  bool empty() const;
  size_t size() const;
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;
  std::vector<Entry>::iterator begin();
  std::vector<Entry>::iterator end();
  const std::vector<Entry>& entries() const { return entries_; }

  const YamlValue* find(const YamlValue& key) const;
  YamlValue* find(const YamlValue& key);
  // Looks up a plain string key.
  const YamlValue* get(std::string_view key) const;
  // Replaces the value where the key stands, else appends the pair.
  void insert(YamlValue key, YamlValue value);
  // Removes the key; the last entry moves into its place. Returns whether it was there.
  bool swap_remove(const YamlValue& key);
  // Appends without looking for the key (the reader checks duplicates itself).
  void push_back(YamlValue key, YamlValue value);

  bool operator==(const YamlMapping& other) const;

 private:
  std::vector<Entry> entries_;
};

using YamlSequence = std::vector<YamlValue>;

// A floating-point number; `text` holds the plain scalar it was read from
// when the double does not give that number back (more digits than a double
// holds, a magnitude beyond its range, an integer too large for 64 bits), so
// that writing it keeps the text.
struct YamlFloat {
  double value = 0;
  std::string text;
};

struct YamlTagged {
  std::string tag;  // as written, with its leading "!" (for example "!select")
  std::shared_ptr<YamlValue> value;
};

// A YAML value: null, boolean, integer (signed or unsigned 64-bit),
// floating-point number, string, sequence, mapping, or a tagged value.
// Equality is by value: a Float's source text plays no part.
class YamlValue {
 public:
  enum class Kind { Null, Bool, Int, UInt, Float, String, Sequence, Mapping, Tagged };

  YamlValue() = default;  // null
  static YamlValue null() { return YamlValue(); }
  static YamlValue boolean(bool b);
  static YamlValue integer(int64_t i);
  // Non-negative values that fit in int64 are stored as Int; UInt holds the rest.
  static YamlValue uinteger(uint64_t u);
  static YamlValue floating(double d);
  // A number read from `text`; the text is kept when the double does not
  // give its number back (see YamlFloat).
  static YamlValue floating(double d, std::string_view text);
  static YamlValue string(std::string s);
  static YamlValue sequence(YamlSequence items);
  static YamlValue mapping(YamlMapping m);
  static YamlValue tagged(std::string tag, YamlValue inner);

  Kind kind() const;
  bool is_null() const { return kind() == Kind::Null; }
  bool is_string() const { return kind() == Kind::String; }

  bool as_bool() const;
  int64_t as_int() const;
  uint64_t as_uint() const;
  double as_float() const;
  // The text a Float was read from when the double does not give its number
  // back, else empty.
  const std::string& float_source() const;
  const std::string& as_string() const;
  const YamlSequence& as_sequence() const;
  YamlSequence& as_sequence();
  const YamlMapping& as_mapping() const;
  YamlMapping& as_mapping();
  const YamlTagged& as_tagged() const;

  // Looks through any tags to the value inside.
  const YamlValue& untagged() const;

  bool operator==(const YamlValue& other) const;

 private:
  std::variant<std::monostate, bool, int64_t, uint64_t, YamlFloat, std::string, YamlSequence,
               YamlMapping, YamlTagged>
      v_;
};

inline bool YamlMapping::empty() const { return entries_.empty(); }
inline size_t YamlMapping::size() const { return entries_.size(); }
inline std::vector<YamlMapping::Entry>::const_iterator YamlMapping::begin() const {
  return entries_.begin();
}
inline std::vector<YamlMapping::Entry>::const_iterator YamlMapping::end() const {
  return entries_.end();
}
inline std::vector<YamlMapping::Entry>::iterator YamlMapping::begin() { return entries_.begin(); }
inline std::vector<YamlMapping::Entry>::iterator YamlMapping::end() { return entries_.end(); }

// Position of a node in the source text (0-based, as libyaml counts).
struct YamlMark {
  size_t line = 0;
  size_t column = 0;
};

// "line N column M", counted from 1: how every reader's message places a node.
std::string describe_mark(const YamlMark& mark);

// A parsed node before scalar resolution, for readers that need styles and
// positions (the schema reader). Aliases are already replaced by copies.
struct YamlNode {
  enum class Kind { Scalar, Sequence, Mapping };
  Kind kind = Kind::Scalar;
  std::string tag;              // empty when the node carries none
  std::string scalar;           // the scalar's text
  bool plain = false;           // plain scalar (as opposed to quoted or block)
  std::vector<YamlNode> items;  // sequence
  std::vector<std::pair<YamlNode, YamlNode>> entries;  // mapping, in order
  YamlMark mark;

  // Declared here and defaulted in yaml_reader.cpp: clang cannot define them while
  // the pair of nodes above is still incomplete.
  YamlNode();
  ~YamlNode();
  YamlNode(const YamlNode&);
  YamlNode(YamlNode&&) noexcept;
  YamlNode& operator=(const YamlNode&);
  YamlNode& operator=(YamlNode&&) noexcept;
};

// Every document of the text, in order.
Result<std::vector<YamlNode>, std::string> parse_yaml_documents(std::string_view text);

// Resolves a node into a value: plain scalars by the core schema rules
// (null, booleans, numbers), quoted scalars as strings, tags kept.
// A repeated key in one mapping is an error.
Result<YamlValue, std::string> resolve_yaml_node(const YamlNode& node);

// Parses text that must hold one YAML mapping (the front-matter block).
Result<YamlMapping, std::string> parse_yaml_mapping(std::string_view text);

// Writes a mapping as block YAML; the text ends with a line feed.
Result<std::string, std::string> emit_yaml_mapping(const YamlMapping& mapping);

// The string style rule on its own, for writers that lay out their own
// structure (the schema file): the scalar as it stands after "key: ".
// `indent` is the column of the key, for literal block scalars.
std::string emit_yaml_string(std::string_view s, size_t indent);

}  // namespace velmor
