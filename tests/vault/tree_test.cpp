// Slugs, free names, the listing order, the page tree and page lifecycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "support/temp_vault.h"
#include "support/tree_lines.h"
#include "util/text.h"
#include "vault/vault.h"

namespace velmor {
namespace {

using Tree = test::TempVault;
using test::flatten;

// Tests how titles become file names and how the vault's page operations behave on real folders.
// slugify and fit_slug turn a title into a lower-case, hyphenated stem with a byte limit.
// unique_path picks the first free "stem.md" or "stem-N.md", and listing_less orders names by raw
// bytes. The fixture tests lay out files with put and mkdir, then check list_tree (flattened into
// indented "path = title" lines), create_page, rename_page, delete_page and collect_markdown
// against unreadable pages, paths that climb out of the vault and folder links that loop. Each
// TEST_F starts from an empty temporary vault.
TEST(Slugify, Table) {
  struct Case {
    const char* title;
    const char* slug;
  } cases[] = {
      {"  Reunião de Equipe  ", "reunião-de-equipe"},
      {"Plano: 2024!", "plano-2024"},
      {"A/B", "a-b"},
      {"--Olá--", "olá"},
      {"a  b", "a--b"},
      {"a - b", "a---b"},
      {"💡 Ideias", "ideias"},
      {"snake_case", "snake_case"},
      {"x²", "x²"},
      {"Cafe\u0301", "cafe"},  // combining accent dropped
      {"ÉCOLE", "école"},
      {"İstanbul", "istanbul"},  // lower-cased to "i" and U+0307, which is dropped
      {"Ⅻ legion", "ⅻ-legion"},  // Nl
      {"ﾃｽﾄ", "ﾃｽﾄ"},
      {"tab\there", "tab-here"},
      {"\u3000wide\u00a0space\u2003", "wide-space"},
      {"_rascunho", "_rascunho"},
      {"!!!", "sem-titulo"},
      {"", "sem-titulo"},
      {"   ", "sem-titulo"},
      {"- / -", "sem-titulo"},
  };
  // The title is streamed on failure so the failing row is named. The rows show that each
  // whitespace character becomes its own "-" ("a  b" gives "a--b"), other punctuation is dropped,
  // hyphens are trimmed at both ends, and a title with nothing left falls back to "sem-titulo".
  for (const auto& c : cases) EXPECT_EQ(slugify(c.title), c.slug) << c.title;
}

// A title longer than a file name can be: the slug is cut on a character
// boundary to MAX_SLUG_BYTES, with no "-" left at the cut.
TEST(Slugify, LongTitlesAreCutToFitAFileName) {
  // Repeats a multi-byte letter n times, which std::string(n, c) cannot do because it repeats a
  // single byte.
  auto repeat = [](std::string_view unit, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  struct Case {
    std::string title;
    std::string slug;
  } cases[] = {
      {std::string(300, 'a'), std::string(251, 'a')},
      {std::string(251, 'b'), std::string(251, 'b')},
      // Two-byte letters: 125 of them (250 bytes) fit, half of the next does not.
      {repeat("É", 200), repeat("é", 125)},
      // Four-byte letters: 62 of them (248 bytes).
      {repeat("𝐀", 100), repeat("𝐀", 62)},
      // The cut falls just after a "-", which goes too.
      {std::string(250, 'c') + " d", std::string(250, 'c')},
      {std::string(249, 'e') + "  fgh", std::string(249, 'e')},
  };
  // Each row checks the exact slug and, separately, the byte limit and UTF-8 validity. Together
  // the rows imply a limit of 251 bytes: 125 two-byte letters (250 bytes) fit but 126 (252) do
  // not, and 62 four-byte letters (248) fit but 63 (252) do not.
  for (const auto& c : cases) {
    std::string slug = slugify(c.title);
    EXPECT_EQ(slug, c.slug) << c.title;
    EXPECT_LE(slug.size(), MAX_SLUG_BYTES);
    EXPECT_TRUE(is_valid_utf8(slug));
  }
  // "ab-cd" cut to 3 bytes is "ab-", and the dangling "-" is dropped, giving "ab". At 5 bytes it
  // fits whole. In "aé" a 2-byte cut would split é's two bytes, so only "a" stays.
  EXPECT_EQ(fit_slug("ab-cd", 3), "ab");
  EXPECT_EQ(fit_slug("ab-cd", 5), "ab-cd");
  EXPECT_EQ(fit_slug("aé", 2), "a");
}

TEST(ListingLess, ByteOrder) {
  std::vector<std::string> names = {"a.md",       "plan.md",   "Z.md", "ideas.md.md",
                                    "ideas.md",   "plan-2.md", "é.md", "B.md",
                                    "ideas-2.md", "A.md",      "_x.md"};
  // The expected order is plain byte comparison. Upper case (0x41–0x5A) comes before "_" (0x5F),
  // which comes before lower case. "-" (0x2D) sorts before "." (0x2E), so "ideas-2.md" precedes
  // "ideas.md", and "ideas.md" precedes "ideas.md.md" because a prefix sorts first.
  std::stable_sort(names.begin(), names.end(), listing_less);
  std::vector<std::string> want = {"A.md",      "B.md",       "Z.md",     "_x.md",
                                   "a.md",      "ideas-2.md", "ideas.md", "ideas.md.md",
                                   "plan-2.md", "plan.md",    "é.md"};
  EXPECT_EQ(names, want);
  // listing_less is a strict ordering, so equal names are not less than each other, as
  // std::stable_sort requires.
  EXPECT_FALSE(listing_less("a", "a"));
  EXPECT_TRUE(listing_less("a", "ab"));
  // "\xc3\xa9" is é in UTF-8, and its lead byte 0xC3 compares above 'z', so bytes are compared as
  // unsigned.
  EXPECT_TRUE(listing_less("z", "\xc3\xa9"));  // bytes above 0x7F sort last
}

TEST_F(Tree, UniquePath) {
  mkdir("pages/notas");  // a folder alone takes its name
  put("pages/ideas.md", "");
  put("pages/ideas-2.md", "");
  mkdir("pages/ideas-3");
  struct Case {
    const char* slug;
    const char* want;
  } cases[] = {{"notas", "notas-2.md"}, {"ideas", "ideas-4.md"}, {"novo", "novo.md"}};
  // A name is taken by either a page file "x.md" or a sub-page folder "x". For "ideas", the files
  // ideas.md and ideas-2.md and the folder ideas-3 all block their names, so the first free name
  // is ideas-4.md.
  for (const auto& c : cases) EXPECT_EQ(unique_path(at("pages"), c.slug), at("pages") / c.want);
  // A parent folder that does not exist simply yields the plain name; unique_path neither needs
  // nor creates it.
  EXPECT_EQ(unique_path(at("missing"), "x"), at("missing") / "x.md");
}

TEST_F(Tree, ListTree) {
  EXPECT_TRUE(vault.list_tree(at("pages"))->empty());  // no "pages" folder yet
  put("pages/a.md", "---\ntitle: Lower\n---\n");
  put("pages/A.md", "no front matter");
  put("pages/B.md", "---\ntitle: Bee\n---\n");
  put("pages/plan.md", "");
  put("pages/plan-2.md", "");
  put("pages/plan/sub.md", "---\ntitle: Sub\n---\n");
  put("pages/plan/sub/deeper.md", "");
  put("pages/_rascunho.md", "");
  put("pages/readme.txt", "");
  put("pages/.md", "");
  put("pages/Notes.MD", "");
  put("pages/orphan/inside.md", "");  // no orphan.md: not part of the tree
  // The layout mixes kept and skipped entries. A page without a title is named by its stem.
  // readme.txt, the upper-case "Notes.MD" and ".md" with an empty stem are skipped. plan.md's
  // children come from the folder plan/.
  auto tree = vault.list_tree(at("pages"));
  ASSERT_TRUE(tree.ok()) << tree.error().display();
  std::vector<std::string> want = {
      "pages/A.md = A",
      "pages/B.md = Bee",
      "pages/_rascunho.md = _rascunho",
      "pages/a.md = Lower",
      "pages/plan-2.md = plan-2",
      "pages/plan.md = plan",
      "  pages/plan/sub.md = Sub",
      "    pages/plan/sub/deeper.md = deeper",
  };
  // Siblings follow listing_less on file names ("A", "B", "_rascunho", "a", then "plan-2" before
  // "plan"), and each tree level adds two spaces of indent.
  EXPECT_EQ(flatten(*tree), want);
}

TEST_F(Tree, UnreadablePagesAreListedUnderTheirStem) {
  struct Case {
    const char* rel;
    std::string text;
    std::vector<std::string> want;
  } cases[] = {
      {"pages/x.md",
       "---\n- list\n---\n",
       {"pages/ok.md = Ok", "pages/sub.md = sub", "  pages/sub/fine.md = fine", "pages/x.md = x"}},
      {"pages/sub/bin.md",
       "\xff",
       {"pages/ok.md = Ok", "pages/sub.md = sub", "  pages/sub/bin.md = bin",
        "  pages/sub/fine.md = fine"}},
      {"pages/a.md",
       "---\ntitle: [\n---\n",
       {"pages/a.md = a", "pages/ok.md = Ok", "pages/sub.md = sub", "  pages/sub/fine.md = fine"}},
      {"pages/sub.md",
       "---\ntitle: a\ntitle: b\n---\n",
       {"pages/ok.md = Ok", "pages/sub.md = sub", "  pages/sub/fine.md = fine"}},
  };
  // Each case rebuilds pages/ from scratch so only one broken file is present at a time. The
  // broken files are front matter that is a list rather than a map, a non-UTF-8 byte, unparseable
  // YAML, and a repeated title key. In every case the listing still succeeds and shows the broken
  // page under its stem.
  for (const auto& c : cases) {
    // Clears the previous case's files, including that case's broken page.
    std::filesystem::remove_all(at("pages"));
    put("pages/ok.md", "---\ntitle: Ok\n---\n");
    put("pages/sub.md", "");
    put("pages/sub/fine.md", "");
    put(c.rel, c.text);
    auto tree = vault.list_tree(at("pages"));
    ASSERT_TRUE(tree.ok()) << c.rel << ": " << tree.error().display();
    EXPECT_EQ(flatten(*tree), c.want) << c.rel;
    // The page itself still fails to read, so nothing is written over it.
    EXPECT_FALSE(vault.read_page(c.rel).ok()) << c.rel;
  }
}

TEST_F(Tree, CreatePage) {
  mkdir("pages");
  // With no parent (std::nullopt), the page is created at the top of pages/.
  auto a = vault.create_page(std::nullopt, "Sem título");
  auto b = vault.create_page(std::nullopt, "Sem título");
  // Surrounding spaces are trimmed from the stored title as well as the slug, so this third copy
  // of the title takes -3 and keeps the title "Sem título".
  auto c = vault.create_page(std::nullopt, "  Sem título ");
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  EXPECT_EQ(a->rel_path, "pages/sem-título.md");
  EXPECT_EQ(b->rel_path, "pages/sem-título-2.md");
  EXPECT_EQ(c->rel_path, "pages/sem-título-3.md");
  EXPECT_EQ(c->title, "Sem título");
  // The id is 26 characters, and the file regex below limits them to digits and capital letters;
  // two creates never share one.
  EXPECT_EQ(a->id.size(), 26u);
  EXPECT_NE(a->id, b->id);
  EXPECT_TRUE(a->body.empty());
  std::vector<std::string> keys;
  // Front matter keys keep the order they were written in: id, title, created, updated.
  for (const auto& [k, v] : a->meta) keys.push_back(k.as_string());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "created", "updated"}));

  // A blank title is stored as an empty string, while its file name uses the accent-free fallback
  // "sem-titulo".
  auto blank = vault.create_page(std::nullopt, "   ");
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(blank->rel_path, "pages/sem-titulo.md");
  // Pins the whole file: the quoted empty title, UTC timestamps to the second ending in "Z", and
  // nothing after the closing "---".
  const std::regex file(
      "---\nid: [0-9A-Z]{26}\ntitle: ''\ncreated: [0-9-]{10}T[0-9:]{8}Z\nupdated: "
      "[0-9-]{10}T[0-9:]{8}Z\n---\n");
  EXPECT_TRUE(std::regex_match(get("pages/sem-titulo.md"), file)) << get("pages/sem-titulo.md");
  // "!!!" slugs to the same fallback as the blank title, so it gets the -2 name.
  auto blank2 = vault.create_page(std::nullopt, "!!!");
  EXPECT_EQ(blank2->rel_path, "pages/sem-titulo-2.md");

  mkdir("pages/notas");
  // A folder alone (pages/notas) blocks the plain name, as in UniquePath.
  EXPECT_EQ(vault.create_page(std::nullopt, "Notas")->rel_path, "pages/notas-2.md");

  auto year = vault.create_page(std::nullopt, "2024");
  EXPECT_EQ(year->title, "2024");  // stored quoted, read back as a string
  // The title is quoted on disk so YAML reads it back as text rather than a number.
  EXPECT_NE(get("pages/2024.md").find("title: '2024'\n"), std::string::npos);
}

// A 360-character title makes pages (and numbered ones beside them) whose
// file names fit in 255 bytes, and the title stays whole; a retitling to it
// moves the page and its sub-pages the same way.
TEST_F(Tree, LongTitlesGetFileNamesThatFit) {
  mkdir("pages");
  std::string title;
  while (title.size() < 480) title += "Reunião de planejamento trimestral ";
  size_t chars = 0, cut = 0;
  for (size_t i = 0; i < title.size() && chars <= 360; ++i)
    if ((static_cast<unsigned char>(title[i]) & 0xC0) != 0x80 && ++chars == 361) cut = i;
  title = title.substr(0, cut);
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    auto page = vault.create_page(std::nullopt, title);
    ASSERT_TRUE(page.ok()) << page.error().display();
    EXPECT_EQ(page->title, title);
    // substr(6) drops the "pages/" prefix, leaving only the file name.
    std::string name = page->rel_path.substr(6);
    EXPECT_LE(name.size(), 255u) << name;
    EXPECT_TRUE(is_valid_utf8(name));
    names.push_back(name);
  }
  // Drops the ".md" extension to get the stem.
  const std::string stem = names[0].substr(0, names[0].size() - 3);
  EXPECT_LE(stem.size(), MAX_SLUG_BYTES);
  EXPECT_GE(stem.size(), MAX_SLUG_BYTES - 2);  // less only by a cut letter or a "-"
  // rfind(prefix, 0) == 0 tests whether the stem starts with this prefix.
  EXPECT_EQ(stem.rfind("reunião-de-planejamento-trimestral-reunião", 0), 0u);
  EXPECT_EQ(names[1].substr(names[1].size() - 5), "-2.md");
  EXPECT_EQ(names[2].substr(names[2].size() - 5), "-3.md");
  // The numbered name's base is a prefix of the first stem, cut shorter so that the "-2" suffix
  // still fits in the limit.
  EXPECT_EQ(names[1].substr(0, names[1].size() - 5), stem.substr(0, names[1].size() - 5));

  put("pages/curta.md", "---\ntitle: Curta\n---\ncorpo\n");
  put("pages/curta/filha.md", "---\ntitle: Filha\n---\n");
  auto renamed = vault.rename_page("pages/curta.md", title);
  ASSERT_TRUE(renamed.ok()) << renamed.error().display();
  EXPECT_EQ(renamed->title, title);
  EXPECT_EQ(renamed->body, "corpo\n");
  EXPECT_LE(renamed->rel_path.size() - 6, 255u);
  // Retitling uses the same shortened base as the numbered pages and takes -4, because the base
  // name, -2 and -3 are all in use.
  EXPECT_EQ(renamed->rel_path, "pages/" + names[1].substr(0, names[1].size() - 5) + "-4.md");
  // The sub-page folder follows the new file name (path minus ".md"), and filha.md is moved into
  // it.
  const std::string folder = renamed->rel_path.substr(0, renamed->rel_path.size() - 3);
  EXPECT_TRUE(exists(folder + "/filha.md")) << folder;
  EXPECT_FALSE(exists("pages/curta"));
  auto tree = vault.list_tree(at("pages"));
  ASSERT_TRUE(tree.ok()) << tree.error().display();
  // The top level has four entries: the three created pages and the retitled one, with filha
  // beneath it.
  EXPECT_EQ(tree->size(), 4u);
}

TEST_F(Tree, CreateSubPage) {
  put("pages/ideas.md", "---\ntitle: Ideas\n---\n");
  auto sub = vault.create_page("pages/ideas.md", "Plan");
  ASSERT_TRUE(sub.ok()) << sub.error().display();
  // A sub-page goes into a folder named after the parent's stem, and that folder is created on
  // demand.
  EXPECT_EQ(sub->rel_path, "pages/ideas/plan.md");
  // Backslash separators in the parent path are accepted like "/".
  auto deeper = vault.create_page("pages\\ideas\\plan.md", "Step");
  EXPECT_EQ(deeper->rel_path, "pages/ideas/plan/step.md");

  auto missing = vault.create_page("pages/missing.md", "X");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "not found: pages/missing.md");
  // A missing parent fails without leaving an empty sub-page folder behind.
  EXPECT_FALSE(exists("pages/missing"));
  // A path climbing above the vault root is rejected as an invalid path.
  EXPECT_EQ(vault.create_page("../x.md", "X").error().display(), "invalid path: ../x.md");

  auto tree = vault.list_tree(at("pages"));
  EXPECT_EQ(flatten(*tree),
            (std::vector<std::string>{"pages/ideas.md = Ideas", "  pages/ideas/plan.md = Plan",
                                      "    pages/ideas/plan/step.md = Step"}));
}

TEST_F(Tree, RenamePage) {
  put("pages/ideas.md", "---\nid: KEEP\ntitle: Ideas\nextra: 1\n---\nbody stays\n");
  put("pages/ideas/sub.md", "---\ntitle: Sub\n---\nsub body");
  put("pages/ideas/sub/deep.md", "deep");

  auto r = vault.rename_page("pages/ideas.md", "IDEAS!");
  ASSERT_TRUE(r.ok()) << r.error().display();
  // "IDEAS!" slugs to "ideas", but pages/ideas.md still counts as taken during the move, so the
  // page lands on ideas-2.md.
  EXPECT_EQ(r->rel_path, "pages/ideas-2.md");
  EXPECT_EQ(r->title, "IDEAS!");
  EXPECT_EQ(r->id, "KEEP");
  EXPECT_EQ(r->body, "body stays\n");
  // Keys not touched by the rename keep their place: extra stays third, after id and title.
  EXPECT_EQ(r->meta.entries()[2].first.as_string(), "extra");
  EXPECT_FALSE(exists("pages/ideas.md"));
  EXPECT_FALSE(exists("pages/ideas"));
  // Sub-pages move with their folder byte for byte; they are not rewritten.
  EXPECT_EQ(get("pages/ideas-2/sub.md"), "---\ntitle: Sub\n---\nsub body");
  EXPECT_EQ(get("pages/ideas-2/sub/deep.md"), "deep");

  // The same slug again moves it back to the first free name.
  auto back = vault.rename_page("pages/ideas-2.md", "Ideas");
  EXPECT_EQ(back->rel_path, "pages/ideas.md");
  EXPECT_TRUE(exists("pages/ideas/sub.md"));

  // The new title is trimmed before it is stored and slugged.
  auto plano = vault.rename_page("pages/ideas.md", " Plano ");
  EXPECT_EQ(plano->rel_path, "pages/plano.md");
  EXPECT_EQ(plano->title, "Plano");

  struct Failure {
    const char* rel;
    const char* message;
  } failures[] = {{"pages/none.md", "not found: pages/none.md"},
                  {"pages/../x.md", "invalid path: pages/../x.md"}};
  for (const auto& f : failures) {
    auto e = vault.rename_page(f.rel, "X");
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(e.error().display(), f.message);
  }
  put("pages/bin.md", "\xff");
  // An unreadable page fails with an Io error, and the check below shows its bytes are left as
  // they were.
  EXPECT_EQ(vault.rename_page("pages/bin.md", "X").error().kind, VaultError::Kind::Io);
  EXPECT_EQ(get("pages/bin.md"), "\xff");
}

TEST_F(Tree, DeletePage) {
  put("pages/ideas.md", "");
  put("pages/ideas/a.md", "");
  put("pages/ideas/a/b/c.md", "");
  put("pages/ideas-2.md", "");
  // Deleting a page also removes its whole sub-page folder recursively, while the sibling
  // ideas-2.md stays.
  ASSERT_TRUE(vault.delete_page("pages/ideas.md").ok());
  EXPECT_FALSE(exists("pages/ideas.md"));
  EXPECT_FALSE(exists("pages/ideas"));
  EXPECT_TRUE(exists("pages/ideas-2.md"));

  auto missing = vault.delete_page("pages/ideas.md");
  EXPECT_EQ(missing.error().display(), "not found: pages/ideas.md");
  put("outside.md", "");
  vault.root /= "pages";  // a vault whose parent holds a file
  // With root moved down into pages/, "../outside.md" would reach the old root's file; it is
  // refused and the file stays.
  EXPECT_EQ(vault.delete_page("../outside.md").error().display(), "invalid path: ../outside.md");
  // Restores the root so that later checks and TearDown use the original folder.
  vault.root = vault.root.parent_path();
  EXPECT_TRUE(exists("outside.md"));

  // A folder at the page's path is not removed.
  put("pages/folder.md/inner.md", "");
  // A directory at the page's path is not treated as a page, and its contents stay.
  EXPECT_EQ(vault.delete_page("pages/folder.md").error().kind, VaultError::Kind::Io);
  EXPECT_TRUE(exists("pages/folder.md/inner.md"));
  // An empty path fails with Io rather than deleting anything at the root.
  EXPECT_EQ(vault.delete_page("").error().kind, VaultError::Kind::Io);
  EXPECT_TRUE(exists("pages"));

  // Sub-pages reached through a link: the link goes, its target stays.
  put("elsewhere/keep.md", "");
  put("pages/linked.md", "");
  std::filesystem::create_directory_symlink(at("elsewhere"), at("pages/linked"));
  // When the sub-page folder is a directory link, only the link is removed; the folder it points
  // to keeps its files.
  ASSERT_TRUE(vault.delete_page("pages/linked.md").ok());
  EXPECT_FALSE(exists("pages/linked"));
  EXPECT_TRUE(exists("elsewhere/keep.md"));
}

TEST_F(Tree, CollectMarkdown) {
  put("pages/a.md", "");
  put("pages/_b.md", "");
  put("databases/meetings/_template.md", "");
  put("databases/meetings/m1.md", "");
  put("databases/meetings/_schema.yaml", "");
  put("notes.txt", "");
  put(".hidden/h.md", "");
  put("_under/u.md", "");
  put("pages/.md", "");
  put("pages/md", "");
  put("pages/x.MD", "");
  put("pages/bad\xff.md", "");
  // Results are relative to the first argument. Hidden and "_" folders are walked, but files
  // starting with "_" (_b.md, _template.md) are left out. The bare ".md" is kept here, unlike in
  // list_tree. "md", "x.MD" and a file name that is not UTF-8 are skipped.
  auto all = collect_markdown(vault.root, vault.root);
  ASSERT_TRUE(all.ok()) << all.error().display();
  // The order of collect_markdown's results is not fixed, so the results are sorted before
  // comparing.
  std::sort(all->begin(), all->end());
  EXPECT_EQ(*all,
            (std::vector<std::string>{".hidden/h.md", "_under/u.md", "databases/meetings/m1.md",
                                      "pages/.md", "pages/a.md"}));
  // Starting lower in the tree still gives paths relative to the vault root.
  auto pages = collect_markdown(vault.root, at("pages"));
  std::sort(pages->begin(), pages->end());
  EXPECT_EQ(*pages, (std::vector<std::string>{"pages/.md", "pages/a.md"}));
  // A missing start folder gives an empty result, not an error.
  EXPECT_TRUE(collect_markdown(vault.root, at("missing"))->empty());
}

TEST_F(Tree, LinkLoopsEnd) {
  put("pages/a.md", "");
  put("pages/a/b.md", "");
  // pages/a/b -> pages: the tree would otherwise descend forever.
  std::filesystem::create_directory_symlink(at("pages"), at("pages/a/b"));
  // A second loop: a link from deep inside pages/ back to the vault root.
  std::filesystem::create_directory_symlink(at("."), at("pages/a/self"));
  put("shared/s.md", "");
  std::filesystem::create_directory_symlink(at("shared"), at("pages/a/shared"));

  auto tree = vault.list_tree(at("pages"));
  ASSERT_TRUE(tree.ok()) << tree.error().display();
  // Only pages with a matching ".md" file appear. The b link, which points back at pages/, is not
  // descended into, so b.md has no children. self and shared have no page file of their own and
  // are absent.
  EXPECT_EQ(flatten(*tree), (std::vector<std::string>{"pages/a.md = a", "  pages/a/b.md = b"}));

  auto all = collect_markdown(vault.root, vault.root);
  ASSERT_TRUE(all.ok());
  std::sort(all->begin(), all->end());
  // Linked folders are followed, each folder walked once.
  EXPECT_EQ(all->size(), 3u);
  EXPECT_NE(std::find(all->begin(), all->end(), "pages/a/b.md"), all->end());
  // shared/s.md can be reached both directly and through pages/a/shared, yet it is counted only
  // once.
  EXPECT_EQ(std::count_if(all->begin(), all->end(),
                          [](const std::string& p) { return p.find("s.md") != std::string::npos; }),
            1);
}

}  // namespace
}  // namespace velmor
