/*
 * Tests the product's SearchIndex: how queries become FTS5 prefix phrases, which pages match,
 * snippets (the bounded window for huge pages and the head kept in memory for large rows), title
 * choice, failures, rebuilds, file-backed storage with its fall-back to memory, and moves. Each
 * test writes pages into a VaultFolder and indexes them through index_page or rebuild. Results are
 * checked through search and through the raw notes rows that SearchIndexInspector exposes.
 * FailingTempFiles replaces SQLite's default VFS with one that breaks temporary database files,
 * which forces the fall-back.
 */
#include "index/search_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "index/literal_search_index.h"
#include "index/private/search_index_impl.h"
#include "index/search_index_inspector.h"
#include "support/vault_folder.h"

namespace velmor {
namespace {

using test::VaultFolder;
using testing::dump_rows;
using testing::IndexRow;

// Reads the index's table directly, in rowid order, bypassing search.
std::vector<IndexRow> rows_of(SearchIndex& index) {
  return dump_rows(SearchIndexInspector::connection(index));
}

// ADD_FAILURE is non-fatal, so after a failed create the function still goes on to take the value.
SearchIndex new_index() {
  auto index = SearchIndex::create();
  if (!index) ADD_FAILURE() << index.error().display();
  return std::move(index).value();
}

// A set ignores rank order and duplicates, for tests about which pages match rather than how they
// rank.
std::set<std::string> paths_of(const std::vector<SearchHit>& hits) {
  std::set<std::string> out;
  for (const auto& h : hits) out.insert(h.rel_path);
  return out;
}

// An error becomes a test failure and an empty list, so a table of cases keeps running past one
// bad query.
std::vector<SearchHit> search_ok(SearchIndex& index, std::string_view query) {
  auto hits = index.search(query);
  if (!hits) {
    ADD_FAILURE() << "search(" << query << "): " << hits.error().display();
    return {};
  }
  return std::move(hits).value();
}

// Each whitespace-separated token loses its double quotes, is wrapped in quotes and gets a
// trailing *, so operators, column filters and punctuation reach FTS5 as text: a"b becomes "ab"*,
// and "" becomes ""*, an empty phrase.
TEST(QueryQuoting, QuotesEachTokenAsAPrefixPhrase) {
  struct Case {
    std::string_view query, expression;
  };
  const Case cases[] = {
      {"ação", "\"ação\"*"},
      {"\"Plano\" de ação", "\"Plano\"* \"de\"* \"ação\"*"},
      {"a\"b", "\"ab\"*"},
      {"\"\"", "\"\"*"},
      {"OR NOT -x (a) col:b c*", "\"OR\"* \"NOT\"* \"-x\"* \"(a)\"* \"col:b\"* \"c*\"*"},
      {"  lead\t\ttrail \n", "\"lead\"* \"trail\"*"},
      // Every White_Space character separates, U+3000 and U+0085 among them.
      {"a\u3000b\u0085c\u00a0d\u1680e\u2000f\u200ag\u2028h\u2029i\u202fj\u205fk\vl\fm\rn",
       "\"a\"* \"b\"* \"c\"* \"d\"* \"e\"* \"f\"* \"g\"* \"h\"* \"i\"* \"j\"* \"k\"* \"l\"* "
       "\"m\"* \"n\"*"},
      // Not White_Space: zero-width space and the byte-order mark stay inside.
      {"a\u200bb\ufeffc", "\"a\u200bb\ufeffc\"*"},
      {"", ""},
      {" \t\n\u3000\u2029 ", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_match_expression(c.query), c.expression) << c.query;
  }
  // quote_fts_term removes every quote, inner and outer alike: "x"y" gives "xy"*.
  EXPECT_EQ(quote_fts_term("\"x\"y\""), "\"xy\"*");
}

// index() writes a page and indexes it, stopping the test at once if indexing fails; each test
// starts from an empty index over an empty folder.
class SearchIndexTest : public ::testing::Test {
 protected:
  void index(std::string_view rel_path, std::string_view text) {
    tmp_.put(rel_path, text);
    auto done = index_.index_page(tmp_.vault, rel_path);
    ASSERT_TRUE(done) << done.error().display();
  }

  VaultFolder tmp_;
  SearchIndex index_ = new_index();
};

// A page matches only when every term is a token prefix in its title or body, after case and
// accent folding; "orcamento" finds one title-only hit and one body hit.
TEST_F(SearchIndexTest, MatchesEveryTermAsAPrefixIgnoringCaseAndAccents) {
  index("pages/reuniao.md",
        "---\ntitle: Reunião de planejamento\n---\nNotas da reunião sobre o orçamento anual.\n");
  index("pages/geral.md", "Reunião geral com a equipe de vendas.\n");
  index("pages/plano.md", "---\ntitle: Plano de ação\n---\nDefinir metas. Operadores: NEAR.\n");
  index("pages/titulo.md", "---\ntitle: Orçamento secreto\n---\nTexto sem a palavra.\n");

  struct Case {
    std::string_view query;
    std::set<std::string> paths;
  };
  const Case cases[] = {
      {"reun", {"pages/reuniao.md", "pages/geral.md"}},
      {"REUNIAO", {"pages/reuniao.md", "pages/geral.md"}},
      {"acao", {"pages/plano.md"}},
      {"orcamento", {"pages/reuniao.md", "pages/titulo.md"}},
      {"reunião orçamento", {"pages/reuniao.md"}},
      {"reunião nada", {}},
      {"\"reunião\" geral", {"pages/geral.md"}},
      // Operators and punctuation are plain words.
      {"-vendas", {"pages/geral.md"}},
      {"NEAR(", {"pages/plano.md"}},
      {"(vendas OR metas)", {}},
      {"title:secreto", {}},
      // A term of quotes alone is an empty phrase: alone it finds nothing,
      // beside other words it changes nothing.
      {"\"\"", {}},
      {"\"\" vendas", {"pages/geral.md"}},
      {"", {}},
      {" \t\r\n\u3000", {}},
      // FTS5 rejects this expression when stepping: an empty list, no error.
      {std::string_view("reun\0x", 6), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths_of(search_ok(index_, c.query)), c.paths) << c.query;
  }
}

// A match deep in a long body gets a snippet cut at both ends, with « » around the match and an
// ellipsis at each cut. A page matched only by its title shows its short body uncut from the
// start.
TEST_F(SearchIndexTest, SnippetsMarkMatchesAndCutsAndTitleOnlyHitsShowTheBody) {
  std::string words;
  // Forty tokens with "zebra" as the 21st, far enough from both ends that the 12-token snippet is
  // cut on both sides.
  for (int i = 0; i < 40; ++i) words += (i == 20 ? "zebra " : "palavra" + std::to_string(i) + " ");
  index("pages/long.md", "---\ntitle: Longa\n---\n" + words);
  index("pages/t.md", "---\ntitle: Girafa\n---\num dois três quatro.\n");

  auto hits = search_ok(index_, "zebr");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].title, "Longa");
  EXPECT_NE(hits[0].snippet.find("«zebra»"), std::string::npos) << hits[0].snippet;
  // rfind at position 0 checks that the snippet starts with the ellipsis.
  EXPECT_EQ(hits[0].snippet.rfind("…", 0), 0u) << hits[0].snippet;
  EXPECT_TRUE(hits[0].snippet.ends_with("…")) << hits[0].snippet;

  hits = search_ok(index_, "girafa");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].snippet, "um dois três quatro.\n");
}

// FTS5's own snippet of the index's only matching row.
std::string fts5_snippet(SearchIndex& index, std::string_view query) {
  // Runs FTS5's snippet with the same arguments as search, column 2 being the body, on the index's
  // own connection. This gives the reference the bounded window must equal. "(no row)" stays when
  // prepare, bind or the first step fails.
  sqlite3* db = SearchIndexInspector::connection(index);
  sqlite3_stmt* stmt = nullptr;
  std::string out = "(no row)";
  std::string expr = build_match_expression(query);
  if (sqlite3_prepare_v2(db,
                         "SELECT snippet(notes, 2, '«', '»', '…', 12) FROM notes "
                         "WHERE notes MATCH ?1",
                         -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_bind_text(stmt, 1, expr.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    column_text(stmt, 0, out);
  }
  sqlite3_finalize(stmt);
  return out;
}

// Pages whose FTS5 snippet would cost too much (many tokens, or many
// matches) get theirs from a bounded window: the same fragment as FTS5's
// while every match lies within the window, and the first words when the
// match lies beyond it.
TEST_F(SearchIndexTest, HugePagesGetTheirSnippetFromABoundedWindow) {
  struct Case {
    std::string name;
    int tokens;
    std::vector<std::pair<int, std::string>> words;  // token position, word put there
    std::string query;
    std::string title = "t";
    int every = 0;                  // > 0: "kiwi" also at every such position
    const char* sentence_end = "";  // ends every 20th token, with a line break
  };
  // big exceeds EXACT_SNIPPET_MAX_TOKENS by 10000, so those pages take the windowed path. The
  // 8000-token cases reach it through many matches instead.
  const int big = EXACT_SNIPPET_MAX_TOKENS + 10000;
  const Case cases[] = {
      {"one match mid-page", big, {{20000, "kiwi"}}, "kiwi"},
      {"one letter", big, {{20000, "kiwi"}}, "k"},
      {"first token", big, {{0, "kiwi"}}, "ki"},
      {"best of two windows",
       big,
       {{1000, "kiwi"}, {30000, "kiwi"}, {30003, "mango"}},
       "kiwi mango"},
      {"adjacent matches", big, {{30000, "kiwi"}, {30001, "kiwi"}}, "kiwi"},
      {"punctuation around", big, {{20000, "**Kiwi**,"}}, "kiwi"},
      {"two-token phrase", big, {{20000, "kiwi-mango"}}, "kiwi-mango"},
      {"window at the page's end",
       SNIPPET_SCAN_TOKENS + 4,
       {{SNIPPET_SCAN_TOKENS - 1, "kiwi"}},
       "kiwi"},
      {"title only", big, {}, "fruta", "Fruta"},
      {"many matches, short page", 8000, {}, "kiwi", "t", 5},
      {"sentences", big, {{20005, "kiwi"}, {20033, "kiwi"}}, "kiwi", "t", 0, "."},
      {"sentences, many matches", 8000, {}, "kiwi", "t", 7, ":"},
      // Over a MiB: read from the head of the body kept in memory.
      {"large row", 200000, {{20000, "kiwi"}, {150000, "kiwi"}}, "kiwi", "Grande", 0, "."},
  };
  static const char* const FILLER[] = {"lorem", "ipsum", "dolor", "sit", "amet", "consectetur"};
  for (const Case& c : cases) {
    std::vector<std::string> tokens;
    // Tokens cycle through six filler words. every overwrites positions every, 2*every and so on
    // with "kiwi", and the listed words are placed after that; with every = 5, positions 5, 10, 15
    // hold "kiwi".
    for (int i = 0; i < c.tokens; ++i) tokens.emplace_back(FILLER[i % 6]);
    for (int i = c.every; c.every > 0 && i < c.tokens; i += c.every) tokens[i] = "kiwi";
    for (const auto& [at, word] : c.words) tokens[at] = word;
    std::string body;
    for (size_t i = 0; i < tokens.size(); ++i)
      body += tokens[i] + (i % 20 == 19 ? c.sentence_end + std::string("\n") : " ");
    // A fresh index per case, so the page is the only row and fts5_snippet reads the same row as
    // search.
    SearchIndex fresh = new_index();
    tmp_.put("pages/huge.md", "---\ntitle: " + c.title + "\n---\n" + body);
    ASSERT_TRUE(fresh.index_page(tmp_.vault, "pages/huge.md")) << c.name;
    auto hits = search_ok(fresh, c.query);
    ASSERT_EQ(hits.size(), 1u) << c.name;
    EXPECT_EQ(hits[0].rel_path, "pages/huge.md") << c.name;
    EXPECT_EQ(hits[0].title, c.title) << c.name;
    EXPECT_EQ(hits[0].snippet, fts5_snippet(fresh, c.query)) << c.name;
  }

  // A match beyond the window: the page is still found, with its first words.
  std::string body;
  // The only match sits 500 tokens past SNIPPET_SCAN_TOKENS, outside the window, so the snippet is
  // the first twelve tokens and an ellipsis.
  for (int i = 0; i < big; ++i) body += i == SNIPPET_SCAN_TOKENS + 500 ? "kiwi " : "lorem ";
  tmp_.put("pages/far.md", body);
  ASSERT_TRUE(index_.index_page(tmp_.vault, "pages/far.md"));
  auto hits = search_ok(index_, "kiwi");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].snippet,
            "lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem lorem…");
}

// A large row's path, title and head are kept in memory: they follow its
// re-index, removal and the rebuild.
TEST_F(SearchIndexTest, LargePagesFollowTheirRows) {
  // Builds a page whose text exceeds LARGE_BODY_BYTES by more than 100 bytes, with word as the
  // body's first token so the snippet starts there.
  auto large = [](std::string_view title, std::string_view word) {
    std::string text = "---\ntitle: " + std::string(title) + "\n---\n" + std::string(word) + " ";
    while (text.size() <= LARGE_BODY_BYTES + 100) text += "lorem ipsum ";
    return text;
  };
  // One string holds the single hit's title and the snippet's first 20 bytes, or else the hit
  // count. « is two bytes, so "«kiwi»" takes 8 and " lorem ipsum" 12, while "«mango»" takes 9 and
  // leaves room for " lorem ipsu".
  auto only_hit = [&](std::string_view query) {
    auto hits = search_ok(index_, query);
    return hits.size() == 1 ? hits[0].title + " | " + hits[0].snippet.substr(0, 20)
                            : std::to_string(hits.size()) + " hits";
  };
  index("pages/g.md", large("Primeira", "kiwi"));
  EXPECT_EQ(only_hit("kiwi"), "Primeira | «kiwi» lorem ipsum");
  // Re-indexing the path with a new large text must drop the old head, so "kiwi" no longer
  // matches.
  index("pages/g.md", large("Segunda", "mango"));
  EXPECT_EQ(only_hit("kiwi"), "0 hits");
  EXPECT_EQ(only_hit("mango"), "Segunda | «mango» lorem ipsu");
  // The file changes without an index, so only the rebuild can pick up the third version.
  tmp_.put("pages/g.md", large("Terceira", "pera"));
  ASSERT_TRUE(index_.rebuild(tmp_.vault));
  EXPECT_EQ(only_hit("pera"), "Terceira | «pera» lorem ipsum");
  ASSERT_TRUE(index_.remove_page("pages/g.md"));
  EXPECT_EQ(only_hit("pera"), "0 hits");
  // A small page at the large row's old place is read from its row.
  index("pages/g.md", "---\ntitle: Pequena\n---\npera\n");
  EXPECT_EQ(only_hit("pera"), "Pequena | «pera»\n");
}

// Forty pages each hold kiwi once among 120 filler tokens. best.md, short and all kiwi, must rank
// first, and the list stops at 30.
TEST_F(SearchIndexTest, ReturnsAtMostThirtyHitsBestFirst) {
  std::string filler;
  for (int i = 0; i < 60; ++i) filler += "texto" + std::to_string(i) + " ";
  for (int i = 0; i < 40; ++i) {
    index("pages/p" + std::to_string(i) + ".md", filler + "kiwi " + filler);
  }
  index("pages/best.md", "kiwi kiwi kiwi\n");
  auto hits = search_ok(index_, "kiwi");
  ASSERT_EQ(hits.size(), 30u);
  EXPECT_EQ(hits[0].rel_path, "pages/best.md");
}

// The title key gives the title only when its value is a string, and a tag is dropped ("!rotulo
// Marcado" gives "Marcado"). Any other value, or no key, gives the file stem. A page without a
// front matter block keeps its whole text as body.
TEST_F(SearchIndexTest, TakesTheTitleFromAStringOrElseTheFileStem) {
  struct Case {
    std::string_view rel_path, text, title, body;
  };
  const Case cases[] = {
      {"pages/a.md", "---\ntitle: Nome\n---\ncorpo\n", "Nome", "corpo\n"},
      {"pages/b.md", "---\ntitle: !rotulo Marcado\n---\nx", "Marcado", "x"},
      {"pages/c.md", "---\ntitle: ''\n---\nx", "", "x"},
      {"pages/num.md", "---\ntitle: 2024\n---\nx", "num", "x"},
      {"pages/bool.md", "---\ntitle: true\n---\nx", "bool", "x"},
      {"pages/nul.md", "---\ntitle: null\n---\nx", "nul", "x"},
      {"pages/seq.md", "---\ntitle: [a, b]\n---\nx", "seq", "x"},
      {"pages/none.md", "---\nid: 1\n---\nx", "none", "x"},
      {"pages/plain.md", "Só texto\nsem bloco\n", "plain", "Só texto\nsem bloco\n"},
      {"pages/a.b.md", "x", "a.b", "x"},
      {"pages/.md", "x", ".md", "x"},
      {"pages/./dot.md", "x", "dot", "x"},
  };
  // Pages are indexed in table order, so rows[i], read in rowid order, lines up with cases[i];
  // "pages/./dot.md" is kept as passed.
  for (const auto& c : cases) index(c.rel_path, c.text);
  // A backslash separates like "/"; the row keeps the path as passed.
  tmp_.put("pages/bs.md", "x");
  ASSERT_TRUE(index_.index_page(tmp_.vault, "pages\\bs.md"));
  auto rows = rows_of(index_);
  ASSERT_EQ(rows.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(rows[i].rel_path, cases[i].rel_path);
    EXPECT_EQ(rows[i].title, cases[i].title) << cases[i].rel_path;
    EXPECT_EQ(rows[i].body, cases[i].body) << cases[i].rel_path;
  }
  EXPECT_EQ(rows.back().rel_path, "pages\\bs.md");
  EXPECT_EQ(rows.back().title, "bs");
}

// Read, decode and parse failures come before the old row is removed, so its body stays "antigo".
// A database failure comes after the removal instead; see the SQLite test below.
TEST_F(SearchIndexTest, FailuresKeepThePreviousRow) {
  index("pages/x.md", "---\ntitle: X\n---\nantigo\n");
  struct Case {
    std::string_view name, text;  // empty text: the file is removed
    VaultError::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {"bad yaml", "---\ntitle: [\n---\nnovo\n", VaultError::Kind::Yaml, "yaml error: "},
      {"not utf-8", "---\ntitle: X\n---\nnovo \xff\xfe\n", VaultError::Kind::NotFound,
       "not found: pages/x.md"},
      {"missing", "", VaultError::Kind::NotFound, "not found: pages/x.md"},
  };
  for (const auto& c : cases) {
    if (c.text.empty()) {
      tmp_.remove("pages/x.md");
    } else {
      tmp_.put("pages/x.md", c.text);
    }
    auto r = index_.index_page(tmp_.vault, "pages/x.md");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name;
    // rfind at 0 checks only the start of the message, since the parser's detail follows "yaml
    // error: ".
    EXPECT_EQ(r.error().display().rfind(c.message, 0), 0u) << c.name << ": " << r.error().display();
    auto rows = rows_of(index_);
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0].body, "antigo\n") << c.name;
  }
  // A path leading out of the vault is rejected as invalid_path.
  auto outside = index_.index_page(tmp_.vault, "../x.md");
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().display(), "invalid path: ../x.md");
  // Removing a path with no row succeeds, as does one that differs only in case, and the existing
  // row stays.
  EXPECT_TRUE(index_.remove_page("pages/never.md"));
  EXPECT_TRUE(index_.remove_page("PAGES/X.MD"));  // paths compare exactly
  EXPECT_EQ(rows_of(index_).size(), 1u);
}

// Re-indexing replaces the row, even when the text is unchanged. After x's second index its row
// follows y's in rowid order, so re-indexing gives the path a new rowid.
TEST_F(SearchIndexTest, ReindexingKeepsOneRowAndRemovingDropsIt) {
  index("pages/x.md", "primeira versão\n");
  index("pages/y.md", "outra página\n");
  index("pages/x.md", "segunda versão\n");
  index("pages/x.md", "segunda versão\n");
  auto rows = rows_of(index_);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].rel_path, "pages/x.md");
  EXPECT_EQ(rows[1].body, "segunda versão\n");
  EXPECT_TRUE(search_ok(index_, "primeira").empty());
  EXPECT_EQ(search_ok(index_, "versão").size(), 1u);

  ASSERT_TRUE(index_.remove_page("pages/x.md"));
  EXPECT_TRUE(search_ok(index_, "versão").empty());
  // A second removal of the same path also succeeds.
  ASSERT_TRUE(index_.remove_page("pages/x.md"));
  rows = rows_of(index_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].rel_path, "pages/y.md");
  // The path comes back as a new row.
  index("pages/x.md", "terceira\n");
  EXPECT_EQ(paths_of(search_ok(index_, "terceira")), std::set<std::string>{"pages/x.md"});
}

// Only three of the nine files become rows. Underscore names, the .txt file and upper-case .MD are
// left out, and the broken-YAML and invalid-UTF-8 pages fail without being counted.
TEST_F(SearchIndexTest, RebuildIndexesEveryReadablePageAndCountsThem) {
  tmp_.put("pages/a.md", "---\ntitle: A\n---\nalfa\n");
  tmp_.put("pages/_rascunho.md", "alfa\n");
  tmp_.put("pages/a/filho.md", "alfa filho\n");
  tmp_.put("databases/meetings/_template.md", "alfa\n");
  tmp_.put("databases/meetings/m1.md", "---\ntitle: M1\n---\nalfa\n");
  tmp_.put("pages/broken.md", "---\ntitle: [\n---\nalfa\n");
  tmp_.put("pages/bytes.md", "alfa \xc3\x28\n");
  tmp_.put("notes.txt", "alfa\n");
  tmp_.put("pages/A.MD", "alfa\n");
  // A row whose file is gone by now must not survive the rebuild.
  index("pages/old.md", "alfa\n");
  tmp_.remove("pages/old.md");

  // The second round rebuilds over an index that already holds rows and must give the same result.
  for (int round = 0; round < 2; ++round) {
    auto count = index_.rebuild(tmp_.vault);
    ASSERT_TRUE(count) << count.error().display();
    EXPECT_EQ(*count, 3u);
    std::set<std::string> indexed;
    for (const auto& row : rows_of(index_)) indexed.insert(row.rel_path);
    EXPECT_EQ(indexed, (std::set<std::string>{"pages/a.md", "pages/a/filho.md",
                                              "databases/meetings/m1.md"}));
    EXPECT_EQ(paths_of(search_ok(index_, "alfa")), indexed);
  }
}

// A vault root that does not exist is not an error: the table is cleared and the count is zero.
TEST_F(SearchIndexTest, RebuildOfAMissingVaultFolderLeavesAnEmptyIndex) {
  index("pages/a.md", "alfa\n");
  Vault gone{tmp_.vault.root / "nothing-here"};
  auto count = index_.rebuild(gone);
  ASSERT_TRUE(count) << count.error().display();
  EXPECT_EQ(*count, 0u);
  EXPECT_TRUE(rows_of(index_).empty());
  EXPECT_TRUE(search_ok(index_, "alfa").empty());
}

// SQLite's length limit, lowered on the index's own connection, makes the
// database refuse texts: every such failure reads "sqlite: " and SQLite's
// message, and leaves the rowid map in step with the table.
TEST_F(SearchIndexTest, DatabaseFailuresAreReportedAsSqliteMessages) {
  index("pages/small.md", "pequeno\n");
  index("pages/grows.md", "pequeno também\n");
  // With SQLITE_LIMIT_LENGTH at 200 bytes, a 400-byte body cannot be stored and a 400-byte query
  // cannot be bound.
  sqlite3_limit(SearchIndexInspector::connection(index_), SQLITE_LIMIT_LENGTH, 200);
  const std::string big(400, 'x');
  // SQLite failures come back wrapped as invalid_path, so the display starts "invalid path:
  // sqlite: ".
  const std::string too_big = "invalid path: sqlite: string or blob too big";

  tmp_.put("pages/grows.md", big);
  auto r = index_.index_page(tmp_.vault, "pages/grows.md");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VaultError::Kind::InvalidPath);
  EXPECT_EQ(r.error().display(), too_big);
  // The removal ran before the insert failed: the page is out until its next index.
  EXPECT_TRUE(search_ok(index_, "também").empty());

  auto hits = index_.search(big);
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().display(), too_big);

  // During the rebuild grows.md, still 400 bytes on disk, fails and is left out, which gives a
  // count of one.
  tmp_.put("pages/small.md", "pequeno\n");
  auto count = index_.rebuild(tmp_.vault);
  ASSERT_TRUE(count) << count.error().display();
  EXPECT_EQ(*count, 1u);
  EXPECT_EQ(paths_of(search_ok(index_, "pequeno")), std::set<std::string>{"pages/small.md"});

  // With the limit raised, grows.md is indexed again, and the rowid map must name each row's rowid
  // once more.
  sqlite3_limit(SearchIndexInspector::connection(index_), SQLITE_LIMIT_LENGTH, 1000000);
  index("pages/grows.md", big);
  const auto& map = SearchIndexInspector::rowids(index_);
  auto rows = rows_of(index_);
  ASSERT_EQ(map.size(), rows.size());
  for (const auto& row : rows) EXPECT_EQ(map.at(row.rel_path), row.rowid);
}

// A page-text heavy vault: `pages` pages of about 2 KB, each with the word
// "comum" and a word of its own.
void put_pages(const VaultFolder& tmp, int pages) {
  std::string filler;
  for (int i = 0; i < 300; ++i) filler += "texto" + std::to_string(i % 97) + " ";
  for (int i = 0; i < pages; ++i) {
    tmp.put("pages/p" + std::to_string(i) + ".md",
            "comum palavra" + std::to_string(i) + "x " + filler + "\n");
  }
}

// The index keeps its pages in a file: with its page cache held small,
// indexing a few megabytes of text leaves SQLite's own memory far below
// them, and the results are the same.
TEST(SearchIndexStorage, PagesBeyondTheCacheLeaveTheProcess) {
  VaultFolder tmp;
  put_pages(tmp, 3000);  // about 6 MB of text
  SearchIndex index = new_index();
  // File-backed storage is what create picks when the temporary file can be made.
  ASSERT_EQ(SearchIndexInspector::storage(index), IndexStorage::TemporaryFile);
  sqlite3* db = SearchIndexInspector::connection(index);
  // A negative cache_size is in KiB: -1024 holds the page cache near 1 MiB, so most of the roughly
  // 6 MB has to go to the file.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA cache_size = -1024", nullptr, nullptr, nullptr), SQLITE_OK);
  const sqlite3_int64 before = sqlite3_memory_used();
  auto count = index.rebuild(tmp.vault);
  ASSERT_TRUE(count) << count.error().display();
  EXPECT_EQ(*count, 3000u);
  // 3 << 20 is 3 MiB, about half the text indexed.
  EXPECT_LT(sqlite3_memory_used() - before, 3 << 20);
  EXPECT_EQ(paths_of(search_ok(index, "palavra2999x")), std::set<std::string>{"pages/p2999.md"});
  // Every page has "comum", so the cap of 30 hits applies.
  EXPECT_EQ(search_ok(index, "comum").size(), 30u);
}

// The default file system wrapped so that a temporary database's file
// cannot be made, or takes no more writes once `full` is set, as on a
// full disk; every other file is the default's own.
class FailingTempFiles {
 public:
  // CannotCreate refuses each temporary database. FillsUp opens it but fails writes with
  // SQLITE_FULL once full is set.
  enum class Mode { CannotCreate, FillsUp };

  // Copies the default VFS and changes only its name, app data, file size and xOpen. Registering
  // it as default means indexes created afterwards, such as new_index's, open through it.
  explicit FailingTempFiles(Mode mode) : mode_(mode), base_(sqlite3_vfs_find(nullptr)) {
    vfs_ = *base_;
    vfs_.zName = "velmor-failing-temp-files";
    vfs_.pAppData = this;
    // Each file is a File header followed by room for the default VFS's own file object, which
    // inner() finds right after the header.
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + base_->szOsFile;
    vfs_.xOpen = &open;
    // Version 1 offers only the first set of io methods, so SQLite does not ask this wrapper for
    // shared memory or memory mapping.
    methods_.iVersion = 1;
    methods_.xClose = [](sqlite3_file* f) {
      int rc = inner(f)->pMethods->xClose(inner(f));
      // After the inner close, a null pMethods leaves the outer file marked as closed.
      f->pMethods = nullptr;
      return rc;
    };
    methods_.xRead = [](sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
      return inner(f)->pMethods->xRead(inner(f), buf, n, at);
    };
    methods_.xWrite = [](sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
      // Writes fail only while full is set, so a test can let the file be created and fill the
      // disk at a moment it picks.
      if (reinterpret_cast<File*>(f)->owner->full) return SQLITE_FULL;
      return inner(f)->pMethods->xWrite(inner(f), buf, n, at);
    };
    methods_.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
      return inner(f)->pMethods->xTruncate(inner(f), size);
    };
    methods_.xSync = [](sqlite3_file* f, int flags) {
      return inner(f)->pMethods->xSync(inner(f), flags);
    };
    methods_.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
      return inner(f)->pMethods->xFileSize(inner(f), size);
    };
    methods_.xLock = [](sqlite3_file* f, int lock) {
      return inner(f)->pMethods->xLock(inner(f), lock);
    };
    methods_.xUnlock = [](sqlite3_file* f, int lock) {
      return inner(f)->pMethods->xUnlock(inner(f), lock);
    };
    methods_.xCheckReservedLock = [](sqlite3_file* f, int* out) {
      return inner(f)->pMethods->xCheckReservedLock(inner(f), out);
    };
    methods_.xFileControl = [](sqlite3_file* f, int op, void* arg) {
      return inner(f)->pMethods->xFileControl(inner(f), op, arg);
    };
    methods_.xSectorSize = [](sqlite3_file* f) {
      return inner(f)->pMethods->xSectorSize(inner(f));
    };
    methods_.xDeviceCharacteristics = [](sqlite3_file* f) {
      return inner(f)->pMethods->xDeviceCharacteristics(inner(f));
    };
    sqlite3_vfs_register(&vfs_, 1);
  }
  FailingTempFiles(const FailingTempFiles&) = delete;
  FailingTempFiles& operator=(const FailingTempFiles&) = delete;
  // Unregistering the wrapper and registering the saved base as default restores the earlier
  // default for later tests.
  ~FailingTempFiles() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(base_, 1);
  }

  bool full = false;

 private:
  struct File {
    sqlite3_file base;
    FailingTempFiles* owner;
  };
  static sqlite3_file* inner(sqlite3_file* f) {
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(f) + sizeof(File));
  }

  static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* out_flags) {
    auto* self = static_cast<FailingTempFiles*>(vfs->pAppData);
    // Every file that is not a temporary database opens straight through the default VFS, using
    // the outer file object unwrapped.
    if (!(flags & SQLITE_OPEN_TEMP_DB))
      return self->base_->xOpen(self->base_, name, f, flags, out_flags);
    // pMethods is null before each early return, so a refused or failed open leaves nothing to
    // close.
    f->pMethods = nullptr;
    if (self->mode_ == Mode::CannotCreate) return SQLITE_CANTOPEN;
    int rc = self->base_->xOpen(self->base_, name, inner(f), flags, out_flags);
    if (rc != SQLITE_OK) return rc;
    // owner is where the write wrapper reads the full flag from.
    reinterpret_cast<File*>(f)->owner = self;
    f->pMethods = &self->methods_;
    return SQLITE_OK;
  }

  Mode mode_;
  sqlite3_vfs* base_;
  sqlite3_vfs vfs_{};
  sqlite3_io_methods methods_{};
};

// Where the temporary file fails, the index is held in memory and gives
// the same results; the program's diagnostics say so.
TEST(SearchIndexStorage, FallsBackToMemoryWhenTheTemporaryFileFails) {
  VaultFolder tmp;
  put_pages(tmp, 200);
  {
    // In CannotCreate mode create itself must fall back to memory and print a notice on stderr.
    FailingTempFiles files(FailingTempFiles::Mode::CannotCreate);
    ::testing::internal::CaptureStderr();
    SearchIndex index = new_index();
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("índice de busca em memória"),
              std::string::npos);
    EXPECT_EQ(SearchIndexInspector::storage(index), IndexStorage::Memory);
    auto count = index.rebuild(tmp.vault);
    ASSERT_TRUE(count) << count.error().display();
    EXPECT_EQ(*count, 200u);
    EXPECT_EQ(paths_of(search_ok(index, "palavra7x")), std::set<std::string>{"pages/p7.md"});
  }
  {
    // The file is made, then the disk fills up in the middle of the rebuild.
    FailingTempFiles files(FailingTempFiles::Mode::FillsUp);
    SearchIndex index = new_index();
    ASSERT_EQ(SearchIndexInspector::storage(index), IndexStorage::TemporaryFile);
    sqlite3* db = SearchIndexInspector::connection(index);
    // A 16-page cache pushes pages out to the file early in the rebuild, where the full flag makes
    // those writes fail.
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA cache_size = 16", nullptr, nullptr, nullptr), SQLITE_OK);
    // Set after create, so the file already exists and only its later writes fail.
    files.full = true;
    ::testing::internal::CaptureStderr();
    auto count = index.rebuild(tmp.vault);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("índice de busca em memória"),
              std::string::npos);
    // The rebuild still succeeds and counts every page after moving the index to memory, and later
    // index_page calls keep working there.
    ASSERT_TRUE(count) << count.error().display();
    EXPECT_EQ(*count, 200u);
    EXPECT_EQ(SearchIndexInspector::storage(index), IndexStorage::Memory);
    EXPECT_EQ(paths_of(search_ok(index, "palavra7x")), std::set<std::string>{"pages/p7.md"});
    tmp.put("pages/novo.md", "recém chegado\n");
    ASSERT_TRUE(index.index_page(tmp.vault, "pages/novo.md"));
    EXPECT_EQ(paths_of(search_ok(index, "recem")), std::set<std::string>{"pages/novo.md"});
  }
}

// Move construction, and move assignment onto an index with its own connection, both keep the rows
// searchable.
TEST(SearchIndexMove, MovedIndexKeepsItsRows) {
  VaultFolder tmp;
  tmp.put("pages/a.md", "alfa\n");
  SearchIndex first = new_index();
  ASSERT_TRUE(first.rebuild(tmp.vault));
  SearchIndex second = std::move(first);
  SearchIndex third = new_index();
  third = std::move(second);
  EXPECT_EQ(search_ok(third, "alf").size(), 1u);
}

}  // namespace
}  // namespace velmor
