#include "util/text.h"

#include <gtest/gtest.h>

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
  EXPECT_TRUE(split_ws(" \u0085\u2028 ").empty());
}

TEST(Text, Utf8ValidationAndRepair) {
  struct Case {
    std::string in, repaired;
    bool valid;
  } cases[] = {
      {"plain", "plain", true},
      {"a\xC3\xA7\xC3\xA3o", "a\xC3\xA7\xC3\xA3o", true},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b", false},
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},  // surrogate
      {"\xE2\x82", "\xEF\xBF\xBD", false},                              // truncated
      {"\xF0\x9F\x92\xA1", "\xF0\x9F\x92\xA1", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(sanitize_utf8(c.in), c.repaired) << c.in;
  }
}

TEST(Text, LowerCaseIsTheFullMapping) {
  EXPECT_EQ(to_lower("ReUNIÃO"), "reunião");
  EXPECT_EQ(to_lower("\u0130"), "i\u0307");  // one character becomes two
  EXPECT_TRUE(is_alphanumeric(U'\u00b2'));   // No
  EXPECT_TRUE(is_alphanumeric(U'é'));
  EXPECT_FALSE(is_alphanumeric(U'\u0301'));  // combining accent
  EXPECT_FALSE(is_alphanumeric(U'\U0001F4A1'));
}

}  // namespace
}  // namespace velmor
