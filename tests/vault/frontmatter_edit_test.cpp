// Saves rewrite only the front-matter lines of the keys they change: the
// store's write paths (body, title, retitling, property set and removal)
// over files as users write them, compared byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "support/temp_vault.h"
#include "vault/vault.h"

namespace velmor {
namespace {

using FrontMatterEdits = test::TempVault;

// Matches the extended UTC stamp that each save writes into updated, so expectations need not know
// the time.
const std::regex STAMP("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");

YamlValue S(std::string s) { return YamlValue::string(std::move(s)); }

using Save = std::function<bool(const Vault&, const std::string& rel)>;

// Each Save closure returns only whether the write succeeded; the test then reads the file back
// separately.
Save body(std::string text) {
  return [text](const Vault& v, const std::string& rel) {
    return v.write_page(rel, text, std::nullopt).ok();
  };
}
// A title save always writes the body "B", which is why every title case expects B after the
// closing fence.
Save title(std::string t) {
  return [t](const Vault& v, const std::string& rel) { return v.write_page(rel, "B", t).ok(); };
}
// A null value removes the key, as the removal cases show.
Save property(std::string key, YamlValue value) {
  return [key, value](const Vault& v, const std::string& rel) {
    return v.set_row_property(rel, key, value).ok();
  };
}

// The text with its one time stamp replaced by "@".
std::string unstamped(std::string text) {
  std::smatch m;
  // Only the first match is replaced. The fixtures carry just the stamp the save writes, since any
  // "updated: old" value does not match.
  if (std::regex_search(text, m, STAMP)) text.replace(m.position(), m.length(), "@");
  return text;
}

TEST_F(FrontMatterEdits, SavesKeepEveryLineTheyDoNotChange) {
  struct Case {
    const char* name;
    const char* before;
    Save save;
    const char* want;  // "@" where the new stamp stands
  } cases[] = {
      {"comments before, between and after keys",
       "---\n# page notes\nid: X   # the id\n\n# who\ntitle:   'Plano'\nupdated: old\n# end\n---\n"
       "old",
       body("New"),
       "---\n# page notes\nid: X   # the id\n\n# who\ntitle:   'Plano'\nupdated: @\n# "
       "end\n---\nNew"},
      {"quoted and plain scalars, a title set",
       "---\ntitle: \"Old\"\nStatus: 'Draft'\nNote: plain   text\nupdated: old\n---\nx",
       title("Reunião: plano"),
       "---\ntitle: 'Reunião: plano'\nStatus: 'Draft'\nNote: plain   text\nupdated: @\n---\nB"},
      {"the same title keeps its quotes", "---\ntitle: \"Plano\"\n---\nx", title("Plano"),
       "---\ntitle: \"Plano\"\nupdated: @\n---\nB"},
      {"block and flow sequences",
       "---\ntags: [a,  b]\nlist:\n  - x   # first\n  - y\nmore:\n- z\nupdated: old\n---\n",
       body("b\n"),
       "---\ntags: [a,  b]\nlist:\n  - x   # first\n  - y\nmore:\n- z\nupdated: @\n---\nb\n"},
      {"anchors and aliases", "---\nbase: &b {k: 1}\nother: *b\ntitle: T\n---\n", body(""),
       "---\nbase: &b {k: 1}\nother: *b\ntitle: T\nupdated: @\n---\n"},
      {"CRLF line ends", "---\r\n# c\r\ntitle: A\r\nupdated: old\r\n---\r\nBody\r\n", body("x\r\n"),
       "---\r\n# c\r\ntitle: A\r\nupdated: @\r\n---\r\nx\r\n"},
      {"CRLF, a sequence set", "---\r\ntitle: A\r\n---\r\n",
       property("Who", YamlValue::sequence({S("Ana"), S("Bruno")})),
       "---\r\ntitle: A\r\nWho:\r\n- Ana\r\n- Bruno\r\nupdated: @\r\n---\r\n"},
      {"a key removed: the last takes its place",
       "---\nA: 1 # one\nB: 2\n# about C\nC: 3\nD: 4\nupdated: old\n---\n",
       property("B", YamlValue::null()),
       "---\nA: 1 # one\nupdated: @\n# about C\nC: 3\nD: 4\n---\n"},
      {"a key removed: a kept entry moves with its lines",
       "---\nA: 1\nB: 2\nupdated: old\nD: 'four'  # last\n---\n", property("B", YamlValue::null()),
       "---\nA: 1\nD: 'four'  # last\nupdated: @\n---\n"},
      {"a key added at the end of the keys", "---\ntitle: T\nupdated: old\n\n# trailing\n---\n",
       property("Status", S("Feito")),
       "---\ntitle: T\nupdated: @\nStatus: Feito\n\n# trailing\n---\n"},
      {"a changed value, its block scalar neighbour kept",
       "---\nnotes: |\n  line 1\n\n  line 3\n\nStatus: A\n---\n", property("Status", S("B")),
       "---\nnotes: |\n  line 1\n\n  line 3\n\nStatus: B\nupdated: @\n---\n"},
      {"a changed one-line value keeps its comment",
       "---\nStatus: 'Draft'   # by hand\nupdated: old # stamped\nn: 1 #no space\n---\n",
       property("Status", S("Feito")),
       "---\nStatus: Feito   # by hand\nupdated: @ # stamped\nn: 1 #no space\n---\n"},
      {"a value of many lines drops it", "---\nWho: Ana # one\n---\n",
       property("Who", YamlValue::sequence({S("Ana"), S("Bia")})),
       "---\nWho:\n- Ana\n- Bia\nupdated: @\n---\n"},
      {"a value that became a block scalar", "---\nnotes: x\nupdated: old\n---\n",
       property("notes", S("a\nb")), "---\nnotes: |-\n  a\n  b\nupdated: @\n---\n"},
      {"big numbers keep their text",
       "---\nbig: 123456789012345678901234567890\nid: 9007199254740993\nfar: 1e400\nfine: 1.50\n"
       "---\n",
       body("x"),
       "---\nbig: 123456789012345678901234567890\nid: 9007199254740993\nfar: 1e400\nfine: 1.50\n"
       "updated: @\n---\nx"},
      {"keys indented alike", "---\n  a: 1\n  # c\n  b: 2\n---\n", property("c", S("3")),
       "---\n  a: 1\n  # c\n  b: 2\n  c: '3'\n  updated: @\n---\n"},
      {"words after the closing fence go", "---\n# c\ntitle: A\n--- end\nBody", body("New"),
       "---\n# c\ntitle: A\nupdated: @\n---\nNew"},
      {"no line feed after the closing fence", "---\ntitle: A # c\n---", body("New"),
       "---\ntitle: A # c\nupdated: @\n---\nNew"},

      // Written whole, as the writer lays it out.
      {"a flow mapping", "---\n{title: A, big: 123456789012345678901234567890}\n---\n", body("x"),
       "---\ntitle: A\nbig: 123456789012345678901234567890\nupdated: @\n---\nx"},
      {"an explicit key", "---\n? a\n: 1\n# c\n---\n", body("x"), "---\na: 1\nupdated: @\n---\nx"},
      {"an anchor whose key changes", "---\ntitle: &t A\nalias: *t\n---\n", title("C"),
       "---\ntitle: C\nalias: A\nupdated: @\n---\nB"},
      {"mixed line ends", "---\n# c\ntitle: A\r\n---\r\nx", body("y"),
       "---\ntitle: A\nupdated: @\n---\ny"},
  };
  // Each case overwrites the same page before saving, so the cases do not depend on one another.
  for (const auto& c : cases) {
    put("pages/p.md", c.before);
    ASSERT_TRUE(c.save(vault, "pages/p.md")) << c.name;
    // Most cases keep every untouched line, comment, spacing and quote byte for byte, touch only
    // the changed keys, and add updated at the end of the keys when it is absent. The last group
    // (flow mapping, explicit key, changed anchor, mixed line ends) is written whole instead:
    // comments are dropped and aliases resolved.
    EXPECT_EQ(unstamped(get("pages/p.md")), c.want) << c.name;
  }
}

TEST_F(FrontMatterEdits, RetitlingRewritesOnlyTheTitleAndStamp) {
  put("pages/ideas.md", "---\n# mine\ntitle: Ideas   # old\nid: 'X'\nupdated: old\n---\nbody\n");
  // The new file name comes from the title ("Plano B" becomes plano-b.md), yet the title line
  // keeps its padding and its comment.
  auto page = vault.rename_page("pages/ideas.md", "Plano B");
  ASSERT_TRUE(page.ok()) << page.error().display();
  EXPECT_EQ(page->rel_path, "pages/plano-b.md");
  EXPECT_EQ(unstamped(get("pages/plano-b.md")),
            "---\n# mine\ntitle: Plano B   # old\nid: 'X'\nupdated: @\n---\nbody\n");
}

TEST_F(FrontMatterEdits, UpdatePageKeepsTheBlock) {
  put("databases/m/r.md", "---\nStatus: 'Agendada'  # a mão\nupdated: old\n---\nnotas\n");
  // update_page hands the parsed document to the callback and saves what it leaves. Only the body
  // changes here, so the quoted Status and its comment stay as written.
  auto page =
      vault.update_page("databases/m/r.md", [](FrontMatterDoc& doc) { doc.body = "novo\n"; });
  ASSERT_TRUE(page.ok()) << page.error().display();
  EXPECT_EQ(unstamped(get("databases/m/r.md")),
            "---\nStatus: 'Agendada'  # a mão\nupdated: @\n---\nnovo\n");
}

}  // namespace
}  // namespace velmor
