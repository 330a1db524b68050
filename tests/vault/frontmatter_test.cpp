// Splitting page text into front matter and body, and writing it back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "vault/private/frontmatter.h"
#include "vault/vault.h"

namespace velmor {
namespace {

YamlValue S(std::string s) { return YamlValue::string(std::move(s)); }

// Builds a mapping of string keys to string values, pushed in list order.
YamlMapping map_of(std::initializer_list<std::pair<const char*, const char*>> kv) {
  YamlMapping m;
  for (auto [k, v] : kv) m.push_back(S(k), S(v));
  return m;
}

TEST(SplitFrontMatter, Rules) {
  struct Case {
    std::string text;
    YamlMapping mapping;
    std::string body;
  } cases[] = {
      {"---\ntitle: A\n---\nBody", map_of({{"title", "A"}}), "Body"},
      {"---\r\ntitle: A\r\n---\r\nBody\r\n", map_of({{"title", "A"}}), "Body\r\n"},
      {"---\ntitle: A\n--- trailing words\nBody", map_of({{"title", "A"}}), "Body"},
      {"---\ntitle: A\n----\nBody", map_of({{"title", "A"}}), "Body"},
      {"---\ntitle: A\n---", map_of({{"title", "A"}}), ""},
      {"---\n---\nBody", {}, "---\n---\nBody"},
      {"---\n\n---\nBody", {}, "Body"},
      {"---\n \u3000\t\n---\nBody", {}, "Body"},
      {"---\ntitle: A", {}, "---\ntitle: A"},
      {"--- \ntitle: A\n---\n", {}, "--- \ntitle: A\n---\n"},
      {"---title: A\n---\n", {}, "---title: A\n---\n"},
      {"\n---\ntitle: A\n---\n", {}, "\n---\ntitle: A\n---\n"},
      {"No front matter\n", {}, "No front matter\n"},
      {"", {}, ""},
      {"---\nnotes: |\n  a\n---\nB", map_of({{"notes", "a\n"}}), "B"},
      {"---\nt: x\n---\n---\nnot: yaml\n---\n", map_of({{"t", "x"}}), "---\nnot: yaml\n---\n"},
  };
  // These cases fix the fence rules. The opening line must be exactly three dashes ending in LF or
  // CRLF. The closing line may carry extra dashes or words, and only the first closing fence ends
  // the block. A block holding only white space, Unicode white space included, yields an empty
  // mapping. Two fences with nothing between them, or a block that is never closed, is not front
  // matter: the whole text becomes the body.
  for (const auto& c : cases) {
    auto doc = split_front_matter(c.text);
    // A failed parse stops the case here, since checking its mapping and body would mean nothing.
    ASSERT_TRUE(doc.ok()) << c.text << ": " << doc.error().display();
    EXPECT_EQ(doc->mapping, c.mapping) << c.text;
    EXPECT_EQ(doc->body, c.body) << c.text;
  }
}

TEST(SplitFrontMatter, BadBlocksAreYamlErrors) {
  const char* cases[] = {
      "---\n- a\n- b\n---\n",
      "---\ntitle: A\ntitle: B\n---\n",
      "---\n# only a comment\n---\n",
      "---\njust text\n---\n",
      "---\na: [1\n---\n",
      "---\na: \"\xff\"\n---\n",
  };
  // Every text is fenced properly, but its block is a sequence, has a duplicate key, holds only a
  // comment, is a bare scalar, leaves a flow sequence open, or has invalid bytes in a string. Each
  // one must fail as a Yaml error.
  for (const char* text : cases) {
    auto doc = split_front_matter(text);
    ASSERT_FALSE(doc.ok()) << text;
    EXPECT_EQ(doc.error().kind, VaultError::Kind::Yaml) << text;
    // rfind at position 0 checks only that the message starts with the prefix.
    EXPECT_EQ(doc.error().display().rfind("yaml error: ", 0), 0u) << doc.error().display();
  }
}

TEST(RenderFrontMatter, WritesBack) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"---\ntitle: A\n---\nBody", "---\ntitle: A\n---\nBody"},
      {"---\r\ntitle: A\r\n---\r\nBody\r\n", "---\ntitle: A\n---\nBody\r\n"},
      {"---\ntitle: A\n--- trailing words\nBody", "---\ntitle: A\n---\nBody"},
      {"---\n\n---\nBody", "Body"},
      {"---\n# c\ntitle: &x 'A'\nalias: *x\n---\n", "---\ntitle: A\nalias: A\n---\n"},
      {"plain body", "plain body"},
  };
  // Rendering normalises the text. Line ends inside the block become line feeds while the body
  // keeps its own, words after the closing fence are dropped, and an empty block vanishes.
  // Comments, quotes and anchors are not kept, and an alias is written as its value.
  for (const auto& c : cases) {
    auto doc = split_front_matter(c.in);
    ASSERT_TRUE(doc.ok()) << c.in;
    auto text = render_front_matter(*doc);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(*text, c.out) << c.in;
  }
  // A value holding invalid UTF-8 cannot be emitted, so rendering reports a Yaml error instead of
  // producing text.
  FrontMatterDoc bad;
  bad.mapping.push_back(S("k"), S("\xff"));
  auto r = render_front_matter(bad);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, VaultError::Kind::Yaml);
}

TEST(SetFrontMatterStr, ReplacesInPlaceOrAppends) {
  FrontMatterDoc doc;
  doc.mapping = map_of({{"id", "1"}, {"created", "c"}});
  // An absent key is appended after the existing ones, while a present key keeps its position and
  // only its value changes.
  set_front_matter_str(doc, "title", "T");
  EXPECT_EQ(doc.mapping, map_of({{"id", "1"}, {"created", "c"}, {"title", "T"}}));
  doc.mapping = map_of({{"id", "1"}, {"title", "T"}});
  set_front_matter_str(doc, "id", "2");
  EXPECT_EQ(doc.mapping, map_of({{"id", "2"}, {"title", "T"}}));
  set_front_matter_str(doc, "Title", "U");  // keys compare exactly
  EXPECT_EQ(doc.mapping.size(), 3u);
  // A key that is a number is not the string key of the same text.
  doc.mapping = YamlMapping();
  doc.mapping.push_back(YamlValue::integer(1), S("n"));
  set_front_matter_str(doc, "1", "s");
  // The integer key 1 and the string "1" are distinct keys, so the set appends a second entry.
  EXPECT_EQ(doc.mapping.size(), 2u);
}

TEST(PageTitle, Rule) {
  struct Case {
    std::string front;
    std::string path;
    std::string title;
  } cases[] = {
      {"title: Plan", "/v/pages/ideas.md", "Plan"},
      {"title: 42", "/v/pages/ideas.md", "ideas"},
      {"title: ''", "/v/pages/ideas.md", ""},
      {"title: !x Tagged", "/v/pages/ideas.md", "Tagged"},
      {"title: [a]", "/v/pages/ideas.md", "ideas"},
      {"Title: Other", "/v/pages/ideas.md", "ideas"},
      {"x: 1", "/v/pages/notas.v2.md", "notas.v2"},
      {"x: 1", "/v/pages/bad\xff.md", "bad\uFFFD"},
      {"x: 1", "/v/pages/", "Sem título"},
  };
  // Only a string under the exact key title counts, even an empty or tagged one. Any other value
  // or key falls back to the file name minus its last extension, with invalid bytes repaired. A
  // path with no file name gives the fixed default.
  for (const auto& c : cases) {
    auto m = parse_yaml_mapping(c.front);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(page_title(*m, c.path), c.title) << c.front << " " << c.path;
  }
}

// Random mappings made of every awkward kind of text and value survive
// render then split unchanged, body included.
class Generator {
 public:
  // Every choice comes from this one seeded engine, so a given seed yields the same mappings and
  // texts on every run.
  explicit Generator(uint32_t seed) : rng_(seed) {}

  std::string text() {
    static const std::vector<std::string> pieces = {"a",      "Z",
                                                    "0",      "7",
                                                    " ",      "  ",
                                                    "\n",     "\n\n",
                                                    "\t",     "\r",
                                                    "\r\n",   ":",
                                                    ": ",     " #",
                                                    "#",      "-",
                                                    "- ",     "?",
                                                    "? ",     "'",
                                                    "\"",     "\\",
                                                    "!",      "%",
                                                    "&",      "*",
                                                    "@",      "`",
                                                    "|",      ">",
                                                    "{",      "}",
                                                    "[",      "]",
                                                    ",",      "---",
                                                    "...",    "~",
                                                    "null",   "true",
                                                    "False",  "0123",
                                                    "1e3",    ".inf",
                                                    "-",      "0x1F",
                                                    "yes",    "é",
                                                    "ção",    "💡",
                                                    "\u00a0", "\u2028",
                                                    "\u2029", "\u0085",
                                                    "\u007f", "\x01",
                                                    "\x1b",   "\ufeff",
                                                    "\ufffe", "x²",
                                                    "中文",   std::string(1, '\0'),
                                                    "%21",    "#!"};
    // Joins up to six pieces drawn from YAML indicators, keywords, number-like words, line breaks,
    // control and non-ASCII characters and a NUL. About one time in 41 it appends a run of 1000 to
    // 1100 letters to exercise long scalars.
    std::string out;
    int n = pick(0, 6);
    for (int i = 0; i < n; ++i) out += pieces[pick(0, static_cast<int>(pieces.size()) - 1)];
    if (pick(0, 40) == 0) out += std::string(pick(1000, 1100), 'k');
    return out;
  }

  std::string tag() {
    static const std::vector<std::string> tags = {
        "!select", "!x", "!a:b",    "!",   "!!odd", "tag:yaml.org,2002:str",
        "!a%b",    "!é", "!sp ace", "!<>", "local", "!a,b[c]"};
    // Tags with spaces, commas, brackets, percent signs and non-ASCII letters exercise how the
    // emitter writes tags.
    return tags[pick(0, static_cast<int>(tags.size()) - 1)];
  }

  YamlValue value(int depth) {
    // Past depth 2 only the scalar cases 0 to 6 can be drawn, which bounds the recursion. Above
    // that, a draw of 9 reaches the default branch and yields a tagged value.
    switch (pick(0, depth > 2 ? 6 : 9)) {
      case 0:
        return YamlValue::null();
      case 1:
        return YamlValue::boolean(pick(0, 1) == 1);
      case 2:
        // The 32-bit draw is widened before multiplying, so even the largest result, about 4.3e15,
        // fits int64 while covering negative values and magnitudes beyond 32 bits.
        return YamlValue::integer(static_cast<int64_t>(rng_()) * (pick(0, 1) ? -1 : 1) *
                                  (pick(0, 1) ? 1 : 1000003));
      case 3:
        // Values within 5 of UINT64_MAX lie outside the int64 range, so the unsigned form itself
        // must survive the round trip.
        return YamlValue::uinteger(UINT64_MAX - static_cast<uint64_t>(pick(0, 5)));
      case 4: {
        static const double specials[] = {0.0,
                                          -0.0,
                                          1.0,
                                          0.1,
                                          1e20,
                                          1e-300,
                                          5e-324,
                                          123456.789,
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          std::numeric_limits<double>::quiet_NaN()};
        // Half the time this gives a special double: a signed zero, a subnormal, an infinity or
        // NaN. Otherwise a random integer is scaled by a power of two between 2^-80 and 2^80.
        if (pick(0, 1)) return YamlValue::floating(specials[pick(0, 10)]);
        return YamlValue::floating(std::ldexp(static_cast<double>(rng_()), pick(-80, 80)));
      }
      case 5:
      case 6:
        return YamlValue::string(text());
      case 7: {
        YamlSequence items;
        for (int i = pick(0, 3); i > 0; --i) items.push_back(value(depth + 1));
        return YamlValue::sequence(std::move(items));
      }
      case 8:
        return YamlValue::mapping(mapping(depth + 1));
      default: {
        YamlValue inner = value(depth + 1);
        // An already tagged value is returned as is, so this branch never wraps a tag in another
        // tag.
        if (inner.kind() == YamlValue::Kind::Tagged) return inner;
        return YamlValue::tagged(tag(), std::move(inner));
      }
    }
  }

  YamlMapping mapping(int depth) {
    YamlMapping m;
    // The mapping at depth 0 always gets at least one entry; nested ones may be empty.
    for (int i = pick(depth == 0 ? 1 : 0, 5); i > 0; --i) {
      // Four keys in five are strings; the rest can be any generated value, sequences and mappings
      // included. A key already present is skipped, so keys stay unique.
      YamlValue key = pick(0, 4) ? YamlValue::string(text()) : value(depth + 1);
      if (m.find(key) == nullptr) m.push_back(std::move(key), value(depth));
    }
    return m;
  }

  int pick(int lo, int hi) {
    // Reduces the draw modulo the size of the inclusive range; for example, pick(0, 6) takes the
    // draw modulo 7 and adds 0.
    return lo + static_cast<int>(rng_() % static_cast<uint32_t>(hi - lo + 1));
  }

 private:
  std::mt19937 rng_;
};

TEST(FrontMatterRoundTrip, GeneratedMappings) {
  Generator gen(20240501);
  // Each of the 3000 documents is rendered, then split, and must come back with an equal mapping
  // and body; the rendered text is printed on failure.
  for (int i = 0; i < 3000; ++i) {
    FrontMatterDoc doc;
    doc.mapping = gen.mapping(0);
    doc.body = gen.text();
    auto text = render_front_matter(doc);
    ASSERT_TRUE(text.ok()) << text.error().display();
    auto back = split_front_matter(*text);
    ASSERT_TRUE(back.ok()) << back.error().display() << "\n" << *text;
    ASSERT_EQ(back->mapping, doc.mapping) << *text;
    ASSERT_EQ(back->body, doc.body) << *text;
  }
}

// The line edit against the plain whole rendering: generated blocks with
// comments and blank lines between their entries, changed by setting,
// removing and adding keys, read back as the changed mapping, as the whole
// rendering does; where the lines were edited, every comment and every
// unchanged entry's text is still there, and a save that changes nothing
// gives the text back as it was.
TEST(FrontMatterLineEdit, ReadsBackAsTheWholeRendering) {
  Generator gen(20261216);
  size_t edited = 0, runs = 0;
  for (int i = 0; i < 3000; ++i) {
    YamlMapping made = gen.mapping(0);
    std::vector<std::string> comments, texts;
    // One block in four uses CRLF. eol is then derived from the opening fence's length: 5 bytes
    // with CRLF, 4 without.
    std::string text = gen.pick(0, 3) ? "---\n" : "---\r\n";
    const std::string eol = text.size() == 5 ? "\r\n" : "\n";
    // Adds zero to two comment or blank lines. Each comment is numbered so the result can later be
    // searched for it.
    auto decorate = [&] {
      for (int n = gen.pick(0, 2); n > 0; --n) {
        if (gen.pick(0, 1)) {
          comments.push_back("# note " + std::to_string(comments.size()));
          text += comments.back() + eol;
        } else {
          text += eol;
        }
      }
    };
    bool written = true;
    for (const auto& [k, v] : made) {
      YamlMapping one;
      one.push_back(k, v);
      // Each entry is emitted alone and its line feeds are converted to the block's line end. Its
      // exact text is kept in texts for the later containment check.
      auto entry = emit_yaml_mapping(one);
      // One entry the emitter rejects abandons the whole block through the continue below.
      if (!entry.ok()) written = false;
      if (!written) break;
      std::string line_ended;
      for (char c : *entry) {
        if (c == '\n')
          line_ended += eol;
        else
          line_ended.push_back(c);
      }
      decorate();
      texts.push_back(line_ended);
      text += line_ended;
    }
    if (!written) continue;
    decorate();
    text += "---" + eol + gen.text();
    auto read = split_front_matter(text);
    // Blocks that fail to parse or read back empty are skipped. The parsed mapping, not made, is
    // what gets changed.
    if (!read.ok() || read->mapping.empty()) continue;

    FrontMatterDoc changed = *read;
    // One run in five changes nothing, so the rewrite must reproduce the block. The other runs
    // set, remove or add a key, replace the body and set updated, as a save does.
    const bool no_change = gen.pick(0, 4) == 0;
    if (!no_change) {
      const auto& entries = read->mapping.entries();
      YamlValue some_key = entries[gen.pick(0, static_cast<int>(entries.size()) - 1)].first;
      switch (gen.pick(0, 2)) {
        case 0:
          changed.mapping.insert(some_key, gen.value(0));
          break;
        case 1:
          changed.mapping.swap_remove(some_key);
          break;
        default:
          changed.mapping.insert(YamlValue::string(gen.text()), gen.value(0));
      }
      changed.body = gen.text();
      set_front_matter_str(changed, "updated", "2026-12-16T12:00:00Z");
    }
    auto whole = render_front_matter(changed);
    // rewrite_front_matter must succeed exactly when the whole rendering does, and its result must
    // read back as the changed mapping and body.
    auto result = rewrite_front_matter(text, changed);
    ASSERT_EQ(result.ok(), whole.ok()) << text;
    if (!result.ok()) continue;
    ++runs;
    auto back = split_front_matter(*result);
    auto reference = split_front_matter(*whole);
    ASSERT_TRUE(back.ok()) << *result;
    ASSERT_TRUE(reference.ok()) << *whole;
    ASSERT_EQ(back->mapping, reference->mapping) << text << "\n=>\n" << *result;
    ASSERT_EQ(back->mapping, changed.mapping) << *result;
    ASSERT_EQ(back->body, changed.body) << *result;

    // The comment and entry-text checks below apply only to blocks the line edit handles. Other
    // blocks count as runs but not as edited.
    if (!edit_front_matter_lines(text, changed)) continue;
    ++edited;
    for (const auto& c : comments) ASSERT_NE(result->find(c), std::string::npos) << *result;
    // Entry texts are compared only when parsing gave back exactly the generated mapping;
    // otherwise texts need not line up with the entries by index.
    if (read->mapping == made) {
      size_t k = 0;
      for (const auto& [key, value] : made) {
        const YamlValue* now = changed.mapping.find(key);
        if (now && *now == value) {
          ASSERT_NE(result->find(texts[k]), std::string::npos) << texts[k] << "\n" << *result;
        }
        ++k;
      }
    }
    if (no_change) {
      // The search starts just past the opening fence line, so fence is the offset just past the
      // line feed that precedes the closing dashes. An unchanged save keeps everything before it,
      // then writes a plain fence and the body.
      size_t fence = text.find("\n---", eol.size() + 3) + 1;
      ASSERT_EQ(*result, text.substr(0, fence) + "---" + eol + changed.body);
    }
  }
  // Most generated blocks are edited line by line, so the checks above bite.
  EXPECT_GT(edited * 2, runs);
}

}  // namespace
}  // namespace velmor
