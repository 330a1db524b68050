// The YAML reader's resolution rules and the block writer's layout.
#include "vault/yaml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmor {
namespace {

YamlValue S(std::string s) { return YamlValue::string(std::move(s)); }
YamlValue I(int64_t i) { return YamlValue::integer(i); }
YamlValue F(double d) { return YamlValue::floating(d); }
YamlValue B(bool b) { return YamlValue::boolean(b); }

YamlMapping one(YamlValue k, YamlValue v) {
  YamlMapping m;
  m.push_back(std::move(k), std::move(v));
  return m;
}

// Reads one scalar by making it the value of key "k" and parsing that as a whole mapping, so each
// case takes the same path as a real document; "0x1F" becomes "k: 0x1F". A failed parse is
// reported by EXPECT_TRUE and returned as the string "<unreadable>", so the caller's equality
// check fails and names the case instead of reading a bad result.
YamlValue read_value(const std::string& scalar_line) {
  auto m = parse_yaml_mapping("k: " + scalar_line);
  EXPECT_TRUE(m.ok()) << scalar_line << ": " << (m.ok() ? "" : m.error());
  if (!m.ok() || m->size() != 1) return S("<unreadable>");
  return m->entries()[0].second;
}

// The table pins the resolution rules: null and the booleans only in all-lower, capitalised or
// all-upper form (so "nULL" stays a string), and "yes" and "on" stay strings. Integers may be
// decimal with a sign, 0x, 0o or 0b, but a leading zero as in "0123" gives a string. The int64
// bounds stay signed, and the uint64 maximum becomes an unsigned integer. "1e999" overflows to
// infinity, and quoted text is always a string.
TEST(YamlReader, ResolvesScalars) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* text;
    YamlValue want;
  } cases[] = {
      {"", YamlValue::null()},
      {"~", YamlValue::null()},
      {"null", YamlValue::null()},
      {"Null", YamlValue::null()},
      {"NULL", YamlValue::null()},
      {"nULL", S("nULL")},
      {"true", B(true)},
      {"True", B(true)},
      {"TRUE", B(true)},
      {"false", B(false)},
      {"False", B(false)},
      {"FALSE", B(false)},
      {"yes", S("yes")},
      {"on", S("on")},
      {"0", I(0)},
      {"-0", I(0)},
      {"42", I(42)},
      {"+42", I(42)},
      {"-17", I(-17)},
      {"0123", S("0123")},
      {"0x1F", I(31)},
      {"0o17", I(15)},
      {"0b101", I(5)},
      {"0x", S("0x")},
      {"0xG", S("0xG")},
      {"9223372036854775807", I(INT64_MAX)},
      {"-9223372036854775808", I(INT64_MIN)},
      {"18446744073709551615", YamlValue::uinteger(UINT64_MAX)},
      {"1.5", F(1.5)},
      {"-1.5e3", F(-1500)},
      {"1e3", F(1000)},
      {".5", F(0.5)},
      {"1.", F(1)},
      {"1e999", F(inf)},
      {".inf", F(inf)},
      {"-.Inf", F(-inf)},
      {"+.INF", F(inf)},
      {".", S(".")},
      {"1e", S("1e")},
      {"2024-05-01", S("2024-05-01")},
      {"2024-05-01T12:00:00Z", S("2024-05-01T12:00:00Z")},
      {"'42'", S("42")},
      {"\"true\"", S("true")},
      {"''", S("")},
      {"'it''s'", S("it's")},
      {"\"a\\tb\"", S("a\tb")},
      {"!select x", YamlValue::tagged("!select", S("x"))},
      {"!n 42", YamlValue::tagged("!n", I(42))},
      {"!!str 42", YamlValue::tagged("tag:yaml.org,2002:str", I(42))},
      {"!t", YamlValue::tagged("!t", YamlValue::null())},
      {"[a, 1]", YamlValue::sequence({S("a"), I(1)})},
      {"{}", YamlValue::mapping({})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_value(c.text), c.want) << c.text;
  }
  // NaN is checked by its kind and std::isnan rather than through the table.
  YamlValue nan = read_value(".NaN");
  ASSERT_EQ(nan.kind(), YamlValue::Kind::Float);
  EXPECT_TRUE(std::isnan(nan.as_float()));
}

TEST(YamlReader, KeepsOrderAndNesting) {
  // "z" precedes "a", so any sorting of keys would show. "a" is anchored as &x and "b" aliases it,
  // and "c" mixes block and flow styles. The entries must come back in text order.
  auto m = parse_yaml_mapping("z: 1\na: &x\n  - p\n  - q: 2\nb: *x\nc:\n  d: [1, {e: f}]\n");
  ASSERT_TRUE(m.ok()) << m.error();
  ASSERT_EQ(m->size(), 4u);
  EXPECT_EQ(m->entries()[0].first, S("z"));
  EXPECT_EQ(m->entries()[1].first, S("a"));
  EXPECT_EQ(*m->get("a"), *m->get("b"));  // the alias is a copy of its anchor
  YamlMapping q = one(S("q"), I(2));
  EXPECT_EQ(*m->get("a"), YamlValue::sequence({S("p"), YamlValue::mapping(q)}));
  YamlMapping ef = one(S("e"), S("f"));
  EXPECT_EQ(*m->get("c"),
            YamlValue::mapping(one(S("d"), YamlValue::sequence({I(1), YamlValue::mapping(ef)}))));
}

// Each case must fail, and its error text must contain the fragment. The root must be a mapping,
// and there must be exactly one document. Keys must be unique, aliases must name a known anchor,
// and the input must be valid UTF-8.
TEST(YamlReader, Refusals) {
  struct Case {
    const char* text;
    const char* message_part;
  } cases[] = {
      {"- a\n- b\n", "expected a mapping, found a sequence"},
      {"just words\n", "expected a mapping, found a scalar"},
      {"!t {a: 1}\n", "expected a mapping, found a tagged value"},
      {"# only a comment\n", "no YAML document"},
      {"title: A\ntitle: B\n", "duplicate key \"title\" at line 2 column 1"},
      {"n: {1: a, 1: b}\n", "duplicate key \"1\""},
      {"a: 1\n---\nb: 2\n", "found a second"},
      {"a: [1, 2\n", "line"},
      {"a: *nope\n", "unknown anchor \"nope\""},
      {"a: b: c\n", "mapping values are not allowed"},
      {"a: \"\\xZZ\"\n", "hexdecimal"},
      {"a: \xff\n", "byte"},
  };
  for (const auto& c : cases) {
    auto m = parse_yaml_mapping(c.text);
    ASSERT_FALSE(m.ok()) << c.text;
    EXPECT_NE(m.error().find(c.message_part), std::string::npos) << c.text << " -> " << m.error();
  }
  // Distinct as values: a quoted "1" and the number 1, "title" and "Title".
  EXPECT_TRUE(parse_yaml_mapping("1: a\n'1': b\ntitle: x\nTitle: y\n").ok());
}

// Keys are duplicates when they are equal as values, whatever their text.
TEST(YamlReader, DuplicateKeysAreEqualValues) {
  // A true case must fail with "duplicate key". 1 and 0x1 are both the integer 1, 0.0 and -0.0 are
  // equal, and two NaN keys count as equal. 1 and 1.0 differ as integer against float, and tagged
  // keys match only with the same tag and value.
  struct Case {
    const char* text;
    bool duplicate;
  } cases[] = {
      {"1: a\n0x1: b\n", true},         {"1: a\n'1': b\n", false},
      {"1: a\n1.0: b\n", false},        {"0.0: a\n-0.0: b\n", true},
      {".nan: a\n.NaN: b\n", true},     {"true: a\nTrue: b\n", true},
      {"~: a\nnull: b\n", true},        {"18446744073709551615: a\n0xffffffffffffffff: b\n", true},
      {"[1, 2]: a\n[1, 2]: b\n", true}, {"[1, 2]: a\n[2, 1]: b\n", false},
      {"{k: 1}: a\n{k: 1}: b\n", true}, {"{k: 1}: a\n{k: 2}: b\n", false},
      {"!t x: a\n!t x: b\n", true},     {"!t x: a\nx: b\n", false},
      {"!t x: a\n!u x: b\n", false},
  };
  for (const auto& c : cases) {
    auto m = parse_yaml_mapping(c.text);
    EXPECT_EQ(!m.ok(), c.duplicate) << c.text;
    if (!m.ok()) {
      EXPECT_NE(m.error().find("duplicate key"), std::string::npos) << m.error();
    }
  }
}

// A front matter with tens of thousands of keys keeps its order, and a
// duplicate standing last among them is still found.
TEST(YamlReader, ManyKeysKeepOrderAndDuplicates) {
  // Because 30000 = 2^4·3·5^4 shares no factor with 7919, i*7919 % 30000 visits every key once, in
  // scrambled order. For example, i=1 gives 7919, i=2 gives 15838 and i=4 gives 31676 % 30000 =
  // 1676.
  constexpr int KEYS = 30000;
  std::string text;
  for (int i = 0; i < KEYS; ++i) {
    int key = (i * 7919) % KEYS;  // not in ascending order
    // Odd positions write a quoted string key such as 'k7919', and even positions a plain integer
    // key. Both key kinds therefore share the table and must not collide: the string 'k5' and the
    // integer 5 are different keys.
    text += (i % 2 ? "'k" + std::to_string(key) + "'" : std::to_string(key)) + ": v\n";
  }
  auto m = parse_yaml_mapping(text);
  ASSERT_TRUE(m.ok()) << m.error();
  ASSERT_EQ(m->size(), static_cast<size_t>(KEYS));
  // The last position, i=29999, is odd and gives key (-7919) mod 30000 = 22081, so it must read
  // back as the string "k22081".
  for (int i : {0, 1, 2, KEYS - 1}) {
    int key = (i * 7919) % KEYS;
    EXPECT_EQ(m->entries()[i].first, i % 2 ? S("k" + std::to_string(key)) : I(key)) << i;
  }
  auto dup = parse_yaml_mapping(text + std::to_string((2 * 7919) % KEYS) + ": again\n");
  ASSERT_FALSE(dup.ok());
  EXPECT_NE(dup.error().find("at line " + std::to_string(KEYS + 1)), std::string::npos)
      << dup.error();
}

TEST(YamlReader, HostileInputFailsCleanly) {
  // 5000 nested, unclosed flow sequences must come back as an error from parse_yaml_mapping.
  std::string deep(5000, '[');
  auto d = parse_yaml_mapping("a: " + deep + "\n");
  ASSERT_FALSE(d.ok());
  // Anchor "a" holds ten scalars, and each anchor from "b" to "z" lists ten aliases of the one
  // before. Copying every alias in full would make "z" hold 10^26 scalars, so the reader must stop
  // with "aliases expand too far".
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'z'; ++c, ++prev) {
    laughs += std::string(1, c) + ": &" + c + " [";
    // The first item is written "*a" and the rest ", *a", with the letter taken from prev.
    for (int i = 0; i < 10; ++i) laughs += std::string(i ? ", *" : "*") + prev;
    laughs += "]\n";
  }
  auto l = parse_yaml_mapping(laughs);
  ASSERT_FALSE(l.ok());
  EXPECT_NE(l.error().find("aliases expand too far"), std::string::npos);
}

TEST(YamlReader, NodesCarryStylePositionAndTag) {
  // parse_yaml_documents keeps both documents split by "---". It returns nodes with the tag, a
  // plain-style flag, the scalar text and a zero-based mark.
  auto docs = parse_yaml_documents("name: !x 'q'\nlist:\n  - plain\n---\nsecond: 1\n");
  ASSERT_TRUE(docs.ok()) << docs.error();
  ASSERT_EQ(docs->size(), 2u);
  const YamlNode& root = (*docs)[0];
  ASSERT_EQ(root.entries.size(), 2u);
  const YamlNode& q = root.entries[0].second;
  EXPECT_EQ(q.tag, "!x");
  EXPECT_FALSE(q.plain);
  EXPECT_EQ(q.scalar, "q");
  EXPECT_EQ(q.mark.line, 0u);
  // In "name: !x 'q'", column 6 is where "!x" begins, not the quote at column 9, so a node's mark
  // starts at its tag.
  EXPECT_EQ(q.mark.column, 6u);
  const YamlNode& plain = root.entries[1].second.items[0];
  EXPECT_TRUE(plain.plain);
  EXPECT_EQ(plain.mark.line, 2u);
  EXPECT_EQ(plain.mark.column, 4u);
  EXPECT_EQ((*docs)[1].mark.line, 4u);
}

// Plain style is used only when the text would read back as the same string. Text that would
// resolve to null, a boolean or a number, or that starts with an indicator or has ": " or " #",
// gets single quotes. Control, DEL, NEL, BOM and line-separator characters force double quotes
// with escapes. Multi-line text becomes a literal block: "-" for no final newline, none for one,
// "+" for more. An indent digit is added when the first line begins with a space or is empty.
TEST(YamlWriter, StringStyles) {
  struct Case {
    std::string value;
    std::string line;  // what follows "k: "
  } cases[] = {
      {"yes", "yes"},
      {"it's", "it's"},
      {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"},
      {"Reunião: planejamento", "'Reunião: planejamento'"},
      {"true", "'true'"},
      {"True", "'True'"},
      {"0123", "'0123'"},
      {"-0123", "'-0123'"},
      {"1e3", "'1e3'"},
      {"2024", "'2024'"},
      {"0x1F", "'0x1F'"},
      {".nan", "'.nan'"},
      {"", "''"},
      {"~", "'~'"},
      {"null", "'null'"},
      {"a: b", "'a: b'"},
      {"'quoted' text", "'''quoted'' text'"},
      {" Plan ", "' Plan '"},
      {"end:", "'end:'"},
      {"a #b", "'a #b'"},
      {"a#b", "a#b"},
      {"- item", "'- item'"},
      {"-", "'-'"},
      {"-x", "-x"},
      {"? q", "'? q'"},
      {":x", ":x"},
      {"---x", "'---x'"},
      {"...", "'...'"},
      {"@user", "'@user'"},
      {"`code`", "'`code`'"},
      {"{x}", "'{x}'"},
      {"| pipe", "'| pipe'"},
      {"%x", "'%x'"},
      {"a\tb", "\"a\\tb\""},
      {"a\rb", "\"a\\rb\""},
      {"nul\x01", "\"nul\\x01\""},
      {"del\x7f", "\"del\\x7F\""},
      {"\xc2\x85", "\"\\x85\""},
      {"bom\xef\xbb\xbf", "\"bom\\uFEFF\""},
      {"ls\xe2\x80\xa8", "\"ls\\u2028\""},
      {"q\"\\\t", "\"q\\\"\\\\\\t\""},
      {"emoji 💡 ok", "emoji 💡 ok"},
      {"a\nb", "|-\n    a\n    b"},
      {"a\nb\n", "|\n    a\n    b"},
      {"a\nb\n\n", "|+\n    a\n    b\n"},
      {" a\nb", "|2-\n     a\n    b"},
      {"\na", "|2-\n\n    a"},
      {"\n", "|2+\n"},
      {"a \nb", "\"a \\nb\""},
      {"a\nb ", "\"a\\nb \""},
      {"a\n\tb", "\"a\\n\\tb\""},
      {"a\n\x01", "\"a\\n\\x01\""},
  };
  for (const auto& c : cases) {
    // emit_yaml_string is called with indent 2, the same as the value of a top-level key, so the
    // expected text is whatever follows "k: ".
    EXPECT_EQ(emit_yaml_string(c.value, 2), c.line) << c.value;
    // Whatever is written reads back as the same string.
    auto out = emit_yaml_mapping(one(S("k"), S(c.value)));
    ASSERT_TRUE(out.ok()) << out.error();
    auto back = parse_yaml_mapping(*out);
    ASSERT_TRUE(back.ok()) << c.value << ": " << back.error();
    EXPECT_EQ(*back, one(S("k"), S(c.value))) << *out;
  }
}

// Floats keep a ".0" or use an exponent such as "1e+20", and the special floats are written .inf,
// -.inf and .nan. A sequence under a key sits at the key's indent, while a nested mapping moves in
// two spaces. The core str tag is shortened to "!!str", and "!a!b%" is written verbatim as !<...>
// with % escaped as %25.
TEST(YamlWriter, Layout) {
  const double inf = std::numeric_limits<double>::infinity();
  YamlMapping nested;
  nested.push_back(S("x"), I(1));
  nested.push_back(S("y"), YamlValue::sequence({S("a"), S("b")}));
  YamlMapping m;
  m.push_back(S("title"), S("Plan"));
  m.push_back(S("n"), I(-3));
  m.push_back(S("big"), YamlValue::uinteger(UINT64_MAX));
  m.push_back(S("f"), F(1.0));
  m.push_back(S("g"), F(0.1));
  m.push_back(S("h"), F(1e20));
  m.push_back(S("i"), F(inf));
  m.push_back(S("j"), F(-inf));
  m.push_back(S("k"), F(std::nan("")));
  m.push_back(S("ok"), B(true));
  m.push_back(S("none"), YamlValue::null());
  m.push_back(S("empty_list"), YamlValue::sequence({}));
  m.push_back(S("empty_map"), YamlValue::mapping({}));
  m.push_back(S("tags"), YamlValue::sequence({S("a"), YamlValue::sequence({S("b"), S("c")}),
                                              YamlValue::mapping(nested)}));
  m.push_back(S("nested"), YamlValue::mapping(nested));
  m.push_back(S("status"), YamlValue::tagged("!select", S("Done")));
  m.push_back(S("core"), YamlValue::tagged("tag:yaml.org,2002:str", S("x")));
  m.push_back(S("odd"), YamlValue::tagged("!a!b%", S("x")));
  m.push_back(S("tlist"), YamlValue::tagged("!l", YamlValue::sequence({I(1)})));
  m.push_back(I(7), S("int key"));
  m.push_back(S("notes"), S("a\nb"));
  const char* want =
      "title: Plan\n"
      "n: -3\n"
      "big: 18446744073709551615\n"
      "f: 1.0\n"
      "g: 0.1\n"
      "h: 1e+20\n"
      "i: .inf\n"
      "j: -.inf\n"
      "k: .nan\n"
      "ok: true\n"
      "none: null\n"
      "empty_list: []\n"
      "empty_map: {}\n"
      "tags:\n"
      "- a\n"
      "- - b\n"
      "  - c\n"
      "- x: 1\n"
      "  y:\n"
      "  - a\n"
      "  - b\n"
      "nested:\n"
      "  x: 1\n"
      "  y:\n"
      "  - a\n"
      "  - b\n"
      "status: !select Done\n"
      "core: !!str x\n"
      "odd: !<!a!b%25> x\n"
      "tlist: !l\n"
      "- 1\n"
      "7: int key\n"
      "notes: |-\n"
      "  a\n"
      "  b\n";
  auto out = emit_yaml_mapping(m);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(*out, want);
  // The round trip must equal m even with the NaN entry under "k", which matches the duplicate-key
  // table treating NaNs as equal.
  auto back = parse_yaml_mapping(*out);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, m);
}

// A number the double cannot give back (more digits than it holds, beyond
// its range) is written as it was read, also when the whole mapping is
// written anew; one it gives back is written in its shortest form.
TEST(YamlWriter, NumbersKeepTextTheDoubleCannotGiveBack) {
  // 9007199254740993 is 2^53+1, which a double cannot hold, and -9223372036854775809 and
  // 18446744073709551616 are one past the int64 and uint64 bounds. Such texts are kept as read.
  // "1.50" reads back exactly, so it shrinks to "1.5", and "1e3" becomes "1000.0".
  struct Case {
    const char* read;
    const char* written;
  } cases[] = {
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-123456789012345678901234567890", "-123456789012345678901234567890"},
      {"-9223372036854775809", "-9223372036854775809"},
      {"18446744073709551616", "18446744073709551616"},
      {"0.1000000000000000000001", "0.1000000000000000000001"},
      {"1e400", "1e400"},
      {"-1e-400", "-1e-400"},
      {"9007199254740993", "9007199254740993"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.50", "1.5"},
      {"0.1", "0.1"},
      {"1e3", "1000.0"},
      {"+2.5e-3", "0.0025"},
      {"-0.0", "-0.0"},
      {"100000000000000000000000", "100000000000000000000000"},
      {"1e23", "1e+23"},
  };
  for (const auto& c : cases) {
    YamlValue v = read_value(c.read);
    auto out = emit_yaml_mapping(one(S("k"), v));
    ASSERT_TRUE(out.ok()) << c.read;
    EXPECT_EQ(*out, std::string("k: ") + c.written + "\n") << c.read;
    // The written text must read back as the same value as the original reading.
    EXPECT_EQ(read_value(c.written), v) << c.read;
  }
  // The kept text is no part of the value.
  EXPECT_EQ(read_value("1e400"), F(std::numeric_limits<double>::infinity()));
  EXPECT_EQ(read_value("123456789012345678901234567890"), F(1.2345678901234568e+29));
}

// A 1500-character key is longer than the 1024 characters YAML allows an implicit key, so the
// output must open with "? ". Multi-line keys and sequence or mapping keys also take the explicit
// "? " and ": " form, which must parse back to an equal mapping.
TEST(YamlWriter, ExplicitKeys) {
  std::string long_key(1500, 'k');
  YamlMapping m;
  m.push_back(S(long_key), S("v"));
  m.push_back(S("multi\nline"), S("w"));
  m.push_back(YamlValue::sequence({S("a"), S("b")}), YamlValue::sequence({I(1)}));
  m.push_back(YamlValue::mapping(one(S("x"), I(1))), S("map key"));
  auto out = emit_yaml_mapping(m);
  ASSERT_TRUE(out.ok()) << out.error();
  EXPECT_EQ(out->substr(0, 2), "? ");
  EXPECT_NE(out->find("? |-\n  multi\n  line\n: w\n"), std::string::npos) << *out;
  EXPECT_NE(out->find("? - a\n  - b\n: - 1\n"), std::string::npos) << *out;
  auto back = parse_yaml_mapping(*out);
  ASSERT_TRUE(back.ok()) << back.error() << "\n" << *out;
  EXPECT_EQ(*back, m);
}

// Each value must make the mapping writer fail with the given text.
TEST(YamlWriter, Refusals) {
  struct Case {
    YamlValue value;
    const char* message;
  } cases[] = {
      {S("bad \xff"), "not valid UTF-8"},
      {YamlValue::tagged("", S("x")), "empty tag"},
      {YamlValue::tagged("!a", YamlValue::tagged("!b", S("x"))), "two tags"},
  };
  for (const auto& c : cases) {
    auto out = emit_yaml_mapping(one(S("k"), c.value));
    ASSERT_FALSE(out.ok());
    EXPECT_NE(out.error().find(c.message), std::string::npos) << out.error();
  }
  // emit_yaml_string does not fail on the bad byte. It writes U+FFFD, the bytes EF BF BD, in its
  // place.
  EXPECT_EQ(emit_yaml_string("bad \xff", 0), "bad \xef\xbf\xbd");
}

// insert on an existing key replaces the value in its slot. swap_remove moves the last entry into
// the freed slot, so [id, title, x] becomes [x, title]. It returns false when the key is absent.
TEST(YamlMapping, InsertAndSwapRemove) {
  YamlMapping m;
  m.insert(S("id"), S("1"));
  m.insert(S("title"), S("A"));
  m.insert(S("x"), S("2"));
  m.insert(S("id"), S("3"));  // replaced where it stands
  EXPECT_EQ(m.entries()[0], YamlMapping::Entry(S("id"), S("3")));
  EXPECT_TRUE(m.swap_remove(S("id")));  // the last entry takes its place
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m.entries()[0].first, S("x"));
  EXPECT_EQ(m.entries()[1].first, S("title"));
  EXPECT_FALSE(m.swap_remove(S("id")));
  // get by text finds the same entry as find with a string value, and lookup is case-sensitive.
  EXPECT_EQ(m.get("title"), m.find(S("title")));
  EXPECT_EQ(m.get("Title"), nullptr);
}

}  // namespace
}  // namespace velmor
