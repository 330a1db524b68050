// Vault paths, reading and rewriting pages.
#include <gtest/gtest.h>

#include <regex>

#include "support/temp_vault.h"
#include "util/sha256.h"
#include "vault/vault.h"

namespace velmor {
namespace {

using Pages = test::TempVault;

// A second-precision UTC timestamp with a trailing Z, the form expected in the updated field.
const std::regex STAMP("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z");

TEST_F(Pages, EnsureStructure) {
  // The root itself does not exist yet, so ensure_structure must create it along with its missing
  // parents.
  Vault fresh{vault.root / "nested/new"};
  ASSERT_TRUE(fresh.ensure_structure().ok());
  EXPECT_TRUE(std::filesystem::is_directory(fresh.root / "pages"));
  EXPECT_TRUE(std::filesystem::is_directory(fresh.root / "databases"));
  ASSERT_TRUE(fresh.ensure_structure().ok());  // existing folders are fine
  // A file put where databases belongs makes the next call fail with Io rather than pass over it.
  std::filesystem::remove(fresh.root / "databases");
  put("nested/new/databases", "a file in the way");
  auto r = fresh.ensure_structure();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, VaultError::Kind::Io);
}

TEST_F(Pages, ResolveRefusesPathsLeavingTheVault) {
  const char* refused[] = {
      "../x.md",  "pages/../../x.md", "pages\\..\\x.md",         "/etc/x.md", "\\x.md",
      "C:\\x.md", "c:x.md",           "\\\\server\\share\\x.md", ".."};
  for (const char* rel : refused) {
    auto r = vault.resolve(rel);
    ASSERT_FALSE(r.ok()) << rel;
    EXPECT_EQ(r.error().display(), std::string("invalid path: ") + rel);
  }
  // 10 bytes of path, the NUL and "x" make 12, so the NUL sits inside the name.
  auto nul = vault.resolve(std::string_view("pages/a.md\0x", 12));
  EXPECT_FALSE(nul.ok());
  struct Case {
    const char* rel;
    const char* joined;
  } accepted[] = {{"pages/./x.md", "pages/./x.md"},
                  {"pages\\sub\\x.md", "pages/sub/x.md"},
                  {"pages/..x.md", "pages/..x.md"},
                  {"", ""}};
  for (const auto& c : accepted) {
    auto r = vault.resolve(c.rel);
    ASSERT_TRUE(r.ok()) << c.rel;
    EXPECT_EQ(*r, vault.root / c.joined);
  }
}

TEST_F(Pages, RelPathOf) {
  auto r = vault.rel_path_of(vault.root / "pages" / "a.md");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "pages/a.md");
  // A root given with a trailing slash yields the same relative paths.
  Vault slash{vault.root.string() + "/"};
  EXPECT_EQ(slash.rel_path_of(vault.root / "pages/sub/b.md").value(), "pages/sub/b.md");
  // A byte that is not UTF-8 comes back as the replacement character U+FFFD.
  EXPECT_EQ(vault.rel_path_of(vault.root / "pages" / "bad\xff.md").value(), "pages/bad\uFFFD.md");
  std::filesystem::path outside = vault.root.parent_path() / "elsewhere.md";
  auto o = vault.rel_path_of(outside);
  ASSERT_FALSE(o.ok());
  // The error shows the full path given, not a relative one.
  EXPECT_EQ(o.error().display(), "invalid path: " + outside.string());
  // Whole segments only: "/v-other" does not lie under "/v".
  auto sibling = vault.rel_path_of(vault.root.string() + "-other/a.md");
  EXPECT_FALSE(sibling.ok());
}

TEST_F(Pages, ReadPage) {
  put("pages/ideas.md", "---\nid: 01ABC\ntitle: Ideias\ntags:\n- a\n---\n# Body\n");
  auto p = vault.read_page("pages/ideas.md");
  ASSERT_TRUE(p.ok()) << p.error().display();
  EXPECT_EQ(p->rel_path, "pages/ideas.md");
  EXPECT_EQ(p->id, "01ABC");
  EXPECT_EQ(p->title, "Ideias");
  EXPECT_EQ(p->body, "# Body\n");
  // id, title and tags make three metadata entries; the body starts after the closing fence.
  EXPECT_EQ(p->meta.size(), 3u);
  // The path comes back exactly as given.
  EXPECT_EQ(vault.read_page("pages\\ideas.md")->rel_path, "pages\\ideas.md");

  put("pages/numbers.md", "---\nid: 7\ntitle: 42\n---\n");
  auto n = vault.read_page("pages/numbers.md");
  // Values that parse as numbers are not taken as strings: id stays empty and the title falls back
  // to the stem.
  EXPECT_EQ(n->id, "");
  EXPECT_EQ(n->title, "numbers");
}

// Missing files, folders, non-UTF-8 text and the empty path all read as not found; only a path
// leaving the vault is invalid.
TEST_F(Pages, ReadFailuresAreNotFound) {
  mkdir("pages/folder.md");
  put("pages/latin1.md", "caf\xe9");
  put("pages/bad.md", "---\ntitle: [\n---\n");
  struct Case {
    const char* rel;
    const char* message;
  } cases[] = {
      {"pages/missing.md", "not found: pages/missing.md"},
      {"pages/folder.md", "not found: pages/folder.md"},
      {"pages/latin1.md", "not found: pages/latin1.md"},
      {"", "not found: "},
      {"../outside.md", "invalid path: ../outside.md"},
  };
  for (const auto& c : cases) {
    auto p = vault.read_page(c.rel);
    ASSERT_FALSE(p.ok()) << c.rel;
    EXPECT_EQ(p.error().display(), c.message);
  }
  auto bad = vault.read_page("pages/bad.md");
  ASSERT_FALSE(bad.ok());
  // Bad YAML on a direct read is a Yaml error, not the stem fallback the listings use.
  EXPECT_EQ(bad.error().kind, VaultError::Kind::Yaml);
}

// updated is stamped and id kept; a title with spaces or an empty one is quoted; empty or missing
// front matter gets a new header; CRLF front matter is rewritten with LF while the body keeps its
// bytes.
TEST_F(Pages, WritePage) {
  struct Case {
    const char* before;
    const char* body;
    std::optional<std::string_view> title;
    const char* want;  // with @ where the stamp stands
  } cases[] = {
      {"---\nid: X\ntitle: A\nupdated: old\n---\nold body", "New", std::nullopt,
       "---\nid: X\ntitle: A\nupdated: @\n---\nNew"},
      {"---\ntitle: A\n---\nold", "B", " Plan ", "---\ntitle: ' Plan '\nupdated: @\n---\nB"},
      {"---\ntitle: A\n---\nold", "B", "", "---\ntitle: ''\nupdated: @\n---\nB"},
      {"---\n\n---\nBody", "New", std::nullopt, "---\nupdated: @\n---\nNew"},
      {"no front matter", "New", "T", "---\ntitle: T\nupdated: @\n---\nNew"},
      {"---\ntitle: A\r\n---\r\nx\r\n", "a\r\nb\r\n", std::nullopt,
       "---\ntitle: A\nupdated: @\n---\na\r\nb\r\n"},
  };
  for (const auto& c : cases) {
    put("pages/p.md", c.before);
    auto p = vault.write_page("pages/p.md", c.body, c.title);
    ASSERT_TRUE(p.ok()) << p.error().display();
    std::string text = get("pages/p.md");
    std::string want = c.want;
    // The first stamp match in the file is taken as updated; none of these bodies hold a stamp, so
    // it cannot match the wrong spot.
    size_t at = want.find('@');
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, STAMP)) << text;
    want.replace(at, 1, m.str());
    EXPECT_EQ(text, want);
    EXPECT_EQ(p->body, c.body);
    EXPECT_EQ(p->rel_path, "pages/p.md");
  }
  EXPECT_FALSE(exists("pages/p-2.md"));  // the file keeps its name
}

// A missing file is not created, and YAML, encoding and folder failures leave the file on disk as
// it was.
TEST_F(Pages, WritePageNeverCreatesOrClobbers) {
  auto missing = vault.write_page("pages/none.md", "x", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "not found: pages/none.md");
  EXPECT_FALSE(exists("pages/none.md"));

  const std::string broken = "---\ntitle: A\ntitle: B\n---\nkeep me";
  put("pages/broken.md", broken);
  auto r = vault.write_page("pages/broken.md", "lost?", std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, VaultError::Kind::Yaml);
  EXPECT_EQ(get("pages/broken.md"), broken);

  put("pages/binary.md", "\xff\xfe");
  EXPECT_EQ(vault.write_page("pages/binary.md", "x", std::nullopt).error().kind,
            VaultError::Kind::NotFound);
  EXPECT_EQ(get("pages/binary.md"), "\xff\xfe");

  mkdir("pages/dir.md");
  EXPECT_EQ(vault.write_page("pages/dir.md", "x", std::nullopt).error().kind,
            VaultError::Kind::NotFound);
  EXPECT_EQ(vault.write_page("../../etc/passwd", "x", std::nullopt).error().kind,
            VaultError::Kind::InvalidPath);
}

// A page's version is its file's bytes' hash: the same bytes give the same
// token whatever the path, one byte changed in the same second another; the
// versioned read and the write as written give the token of the very text
// they made their record of.
TEST_F(Pages, VersionTokens) {
  // The token is the SHA-256 hex of the whole file, front matter included.
  const std::string text = "---\nid: 01V\ntitle: Versos\n---\nUm verso.\n";
  put("pages/v.md", text);
  put("pages/copy.md", text);
  auto v1 = vault.page_version("pages/v.md");
  ASSERT_TRUE(v1.ok()) << v1.error().display();
  EXPECT_EQ(*v1, sha256_hex(text));
  EXPECT_EQ(vault.page_version("pages/copy.md").value(), *v1);
  auto read = vault.read_page_versioned("pages/v.md");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->version, *v1);
  EXPECT_EQ(read->page.body, "Um verso.\n");

  put("pages/v.md", "---\nid: 01V\ntitle: Versos\n---\nUm versO.\n");
  EXPECT_NE(vault.page_version("pages/v.md").value(), *v1);
  // Restoring the old bytes restores the old token, so the token depends only on content, not on
  // when the file was written.
  put("pages/v.md", text);
  EXPECT_EQ(vault.page_version("pages/v.md").value(), *v1);

  auto written = vault.write_page_as_written("pages/v.md", "Dois versos.\n", "Novo");
  ASSERT_TRUE(written.ok()) << written.error().display();
  // The returned token matches the bytes now on disk, stamp included.
  EXPECT_EQ(written->version, sha256_hex(get("pages/v.md")));
  EXPECT_EQ(written->version, vault.page_version("pages/v.md").value());
  EXPECT_EQ(written->page.body, "Dois versos.\n");
  EXPECT_EQ(written->page.title, "Novo");
  EXPECT_EQ(written->page.id, "01V");
  const YamlValue* title = written->page.meta.get("title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->as_string(), "Novo");
  EXPECT_NE(written->page.meta.get("updated"), nullptr);
  // Any later change to the file makes the stored token differ.
  put("pages/v.md", get("pages/v.md") + "Outro programa.\n");
  EXPECT_NE(vault.page_version("pages/v.md").value(), written->version);

  put("pages/latin1.md", "caf\xe9");
  for (const char* rel : {"pages/none.md", "pages/latin1.md"}) {
    EXPECT_EQ(vault.page_version(rel).error().display(), std::string("not found: ") + rel);
    EXPECT_EQ(vault.read_page_versioned(rel).error().display(), std::string("not found: ") + rel);
    EXPECT_EQ(vault.write_page_as_written(rel, "x", std::nullopt).error().display(),
              std::string("not found: ") + rel);
  }
  // A path leaving the vault is refused as invalid before any hashing.
  EXPECT_EQ(vault.page_version("../x.md").error().kind, VaultError::Kind::InvalidPath);
}

TEST_F(Pages, WriteFileAtomic) {
  put("pages/a.md", "old");
  std::filesystem::permissions(at("pages/a.md"), std::filesystem::perms(0640));
  ASSERT_TRUE(write_file_atomic(at("pages/a.md"), "new text").ok());
  EXPECT_EQ(get("pages/a.md"), "new text");
  // The file's 0640 mode survives the replacement, and the count below checks that no temporary
  // file remains.
  EXPECT_EQ(std::filesystem::status(at("pages/a.md")).permissions(), std::filesystem::perms(0640));
  // No temporary file is left behind.
  size_t entries = 0;
  for (auto& e : std::filesystem::directory_iterator(at("pages"))) ++entries, (void)e;
  EXPECT_EQ(entries, 1u);

  // Writing through a link keeps the link and changes its target.
  put("real.md", "target");
  std::filesystem::create_symlink(at("real.md"), at("pages/link.md"));
  ASSERT_TRUE(write_file_atomic(at("pages/link.md"), "through").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(at("pages/link.md")));
  EXPECT_EQ(get("real.md"), "through");

  // A name near the system's limit still gets a temporary file beside it.
  std::string longest(251, 'n');
  put("pages/" + longest + ".md", "old");
  ASSERT_TRUE(write_file_atomic(at("pages/" + longest + ".md"), "new").ok());
  EXPECT_EQ(get("pages/" + longest + ".md"), "new");
  // Removed so the entry count at the end sees only the three listed files.
  std::filesystem::remove(at("pages/" + longest + ".md"));

  mkdir("pages/folder.md");
  auto r = write_file_atomic(at("pages/folder.md"), "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().display().rfind("io error: ", 0), 0u);
  auto missing_dir = write_file_atomic(at("nowhere/a.md"), "x");
  ASSERT_FALSE(missing_dir.ok());
  // The failure text carries the system's own message for the missing folder.
  EXPECT_EQ(missing_dir.error().display(), "io error: No such file or directory");
  entries = 0;
  for (auto& e : std::filesystem::directory_iterator(at("pages"))) ++entries, (void)e;
  EXPECT_EQ(entries, 3u);  // a.md, link.md, folder.md
}

TEST(Names, UlidAndClock) {
  // 26 characters from the base-32 alphabet without I, L, O and U.
  const std::regex ulid("[0-9A-HJKMNP-TV-Z]{26}");
  std::string a = new_ulid(), b = new_ulid();
  EXPECT_TRUE(std::regex_match(a, ulid)) << a;
  EXPECT_NE(a, b);
  EXPECT_LE(a[0], '7');  // 128 bits: the first character holds three
  // The first ten characters are the time in milliseconds.
  uint64_t ms = 0;
  const std::string alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  // The first ten characters, read as base-32 digits of 5 bits each, give the millisecond stamp;
  // the regex above guarantees every character is found.
  for (int i = 0; i < 10; ++i) ms = ms * 32 + alphabet.find(a[i]);
  uint64_t now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
  EXPECT_LE(ms, now);
  // The stamp must lie within the last minute.
  EXPECT_GT(ms + 60000, now);
  EXPECT_TRUE(std::regex_match(now_rfc3339(), STAMP));
}

}  // namespace
}  // namespace velmor
