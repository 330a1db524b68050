/*
 * Checks the text helpers against fixed cases: Unicode white space for trimming and splitting,
 * UTF-8 validation and repair, file-name extension and stem, full lower-casing, and value
 * descriptions for type errors. It also compares JSON quoting with the nlohmann writer over fixed
 * and seeded random strings. The table-driven tests stream each input into the failure message, so
 * a failing case names itself.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace velmor {
namespace {

TEST(Text, TrimAndSplitUseUnicodeWhiteSpace) {
  EXPECT_EQ(trim_ws("\u3000 a b\u00a0\n"), "a b");
  EXPECT_EQ(trim_ws("\u200b"), "\u200b");  // zero-width space is not White_Space
  auto parts = split_ws("  um\u2003dois\t\ttrês\u3000");
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(parts[0], "um");
  EXPECT_EQ(parts[1], "dois");
  EXPECT_EQ(parts[2], "três");
  // NEL and the line separator count as white space, so a string of only them splits into no parts
  // rather than one empty part.
  EXPECT_TRUE(split_ws(" \u0085\u2028 ").empty());
}

TEST(Text, Utf8ValidationAndRepair) {
  struct Case {
    std::string in, repaired;
    bool valid;
  } cases[] = {
      {"plain", "plain", true},
      {"a\xC3\xA7\xC3\xA3o", "a\xC3\xA7\xC3\xA3o", true},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       false},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // surrogate
      {"\xE2\x82", "\xEF\xBF\xBD", false},                              // truncated
      {"\xF0\x9F\x92\xA1", "\xF0\x9F\x92\xA1", true},
  };
  // Validity and repair are checked on the same input: valid cases must come back byte for byte,
  // and invalid ones must change. In the surrogate case each of its three bytes becomes its own
  // replacement, while the truncated sequence becomes a single one.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(sanitize_utf8(c.in), c.repaired) << c.in;
  }
}

TEST(Text, FileNameExtensionAfterTheLastDotNotALeadingOne) {
  struct Case {
    std::string_view name, extension, stem;
  } cases[] = {
      {"notes.md", "md", "notes"},
      {"a.b.md", "md", "a.b"},
      {".md", "", ".md"},
      {".hidden.md", "md", ".hidden"},
      {"notes", "", "notes"},
      {"a.", "", "a"},
      {"Font.WOFF2", "WOFF2", "Font"},
      {"", "", ""},
      {"..", "", "."},
  };
  // Only the last dot splits. A dot at position 0 belongs to the stem, so ".md" has no extension.
  // A trailing dot gives an empty extension and leaves the stem ("a." gives "a"), and ".." keeps
  // its first dot as the stem.
  for (const Case& c : cases) {
    EXPECT_EQ(name_extension(c.name), c.extension) << c.name;
    EXPECT_EQ(name_stem(c.name), c.stem) << c.name;
  }
}

TEST(Text, LowerCaseIsTheFullMapping) {
  EXPECT_EQ(to_lower("ReUNIÃO"), "reunião");
  EXPECT_EQ(to_lower("\u0130"), "i\u0307");  // one character becomes two
  EXPECT_TRUE(is_alphanumeric(U'\u00b2'));   // No
  EXPECT_TRUE(is_alphanumeric(U'é'));
  EXPECT_FALSE(is_alphanumeric(U'\u0301'));  // combining accent
  // A pictograph outside the letter and number categories is not alphanumeric, even though it is a
  // single code point.
  EXPECT_FALSE(is_alphanumeric(U'\U0001F4A1'));
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// Messages quote text exactly as the JSON writer does, invalid UTF-8
// included, though the core below the wire holds no JSON library.
TEST(Text, QuotingMatchesTheJsonWriter) {
  using nlohmann::ordered_json;
  std::vector<std::string> cases = {"",
                                    "plain",
                                    "çã ✓ 😀",
                                    "\"q\" \\ /",
                                    "\b\f\n\r\t",
                                    std::string("nul\0x", 5),
                                    "\x01\x1f\x7f",
                                    "bad \xff end",
                                    "cut \xe2\x82",
                                    "\xed\xa0\x80 surrogate",
                                    "over\xc0\xaflong"};
  // The fixed seed makes the 500 random strings, each of 0 to 11 arbitrary bytes, the same on
  // every run, so a failure reproduces.
  std::mt19937 random(7);
  for (int n = 0; n < 500; ++n) {
    std::string s(random() % 12, '\0');
    for (char& c : s) c = static_cast<char>(random() % 256);
    cases.push_back(s);
  }
  for (const std::string& s : cases) {
    // The replace handler substitutes invalid UTF-8 instead of throwing, and ensure_ascii false
    // keeps valid non-ASCII characters literal. json_quoted must give the same bytes, quotes
    // included.
    const std::string writer =
        ordered_json(s).dump(-1, ' ', false, ordered_json::error_handler_t::replace);
    EXPECT_EQ(json_quoted(s), writer) << testing::PrintToString(s);
  }
}

TEST(Text, FoundValuesAreNamedAsReadersNameThem) {
  using Kind = FoundValue::Kind;
  const std::pair<FoundValue, const char*> cases[] = {
      {{Kind::Null, ""}, "null"},
      {{Kind::Unit, ""}, "unit"},
      {{Kind::Boolean, "true"}, "boolean `true`"},
      {{Kind::Integer, "-3"}, "integer `-3`"},
      {{Kind::FloatingPoint, "3.5"}, "floating point `3.5`"},
      {{Kind::String, "a\"b"}, "string \"a\\\"b\""},
      {{Kind::Sequence, ""}, "sequence"},
      {{Kind::Map, ""}, "map"},
      {{Kind::Other, ""}, "value"},
  };
  // Strings are shown quoted with escapes, other scalars in backticks, and valueless kinds by name
  // only.
  for (const auto& [found, named] : cases) EXPECT_EQ(describe_value(found), named);
  EXPECT_EQ(invalid_type_message({Kind::Integer, "3"}, "a string"),
            "invalid type: integer `3`, expected a string");
}

}  // namespace
}  // namespace velmor
