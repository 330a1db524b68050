// What the walks and listings make of what users really keep in a vault:
// unreadable pages, names no path can express, special files named like
// pages, dangling links, folder links that loop, meet or leave the vault.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "support/temp_vault.h"
#include "support/tree_lines.h"
#include "vault/vault.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using Listing = test::TempVault;
using test::flatten;

// Formats each row as "rel_path = title", the same shape as the expected tree lines, so rows and
// tree entries can be checked as plain string lists.
std::vector<std::string> row_lines(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.rel_path + " = " + r.title);
  return out;
}

// Takes the vector by value, so the caller's list is left as built; the bytewise order it gives is
// the order every expected list below is compared in.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// A schema with no properties, enough for the folder holding it to be listed as a database in
// these tests.
constexpr std::string_view SCHEMA = "name: D\nproperties: []\n";

// One odd entry, made in a folder, and the title it is listed under (none:
// passed over).
struct OddEntry {
  // A single file name, placed in each folder the test fills.
  std::string name;
  // Builds the entry at the full path it is given; the folder must already exist.
  std::function<void(const fs::path&)> make;
  // The title the listing shows. A value equal to the stem means the front matter could not be
  // used and the file name stands in; nullopt means the entry is left out.
  std::optional<std::string> title;
};

std::vector<OddEntry> odd_entries(const fs::path& vault_root) {
  // The text is captured by value so the maker outlives this call, and it is written in binary
  // mode so non-UTF-8 bytes land on disk unchanged.
  auto file = [](std::string text) {
    return [text](const fs::path& p) { std::ofstream(p, std::ios::binary) << text; };
  };
  // The link is made whether or not the target exists, which is how dangling.md gets no target.
  auto link_to = [](fs::path target) {
    return [target](const fs::path& p) { fs::create_symlink(target, p); };
  };
  return {
      {"good.md", file("---\ntitle: Good\n---\n"), "Good"},
      {"yaml.md", file("---\ntitle: [\n---\n"), "yaml"},
      {"dup.md", file("---\ntitle: a\ntitle: b\n---\n"), "dup"},
      {"latin1.md", file("reuni\xe3o\n"), "latin1"},
      {"nome\xff.md", file("---\ntitle: Latin-1 name\n---\n"), std::nullopt},
      {"back\\slash.md", file("---\ntitle: Backslash\n---\n"), std::nullopt},
      {"folder.md", [](const fs::path& p) { fs::create_directory(p); }, std::nullopt},
      {"dangling.md", link_to(vault_root / "nowhere.md"), std::nullopt},
      {"fifo.md", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, std::nullopt},
      {"zero.md", link_to("/dev/zero"), std::nullopt},
      {"null.md", link_to("/dev/null"), std::nullopt},
      {"huge.md",
       [](const fs::path& p) {
         // The title line is written first, then the file is grown to 300 << 20 = 314572800 bytes;
         // it is still listed under its stem "huge", so a file that large is not read for its
         // title.
         std::ofstream(p, std::ios::binary) << "---\ntitle: Huge\n---\n";
         fs::resize_file(p, uintmax_t{300} << 20);  // sparse: no disk taken
       },
       "huge"},
      {"linked.md", link_to(vault_root / "target.md"), "Target"},
  };
}

// target.md gives linked.md something real to point at, and pages/sub.md makes pages/sub a child
// folder, so the same entries are checked at the top level, one level down and as database rows.
TEST_F(Listing, OddEntriesAreListedUnderTheirStemOrPassedOver) {
  put("target.md", "---\ntitle: Target\n---\n");
  put("pages/sub.md", "---\ntitle: Sub\n---\n");
  put("databases/d/_schema.yaml", std::string(SCHEMA));
  // mkdir is needed for pages/sub, which put has not made; each folder then gets the full set of
  // odd entries.
  for (const char* folder : {"pages", "pages/sub", "databases/d"}) {
    mkdir(folder);
    for (const auto& e : odd_entries(vault.root)) e.make(at(folder) / e.name);
  }

  std::vector<std::string> want_top, want_sub, want_rows;
  // Only entries with a title are expected; the sub-folder lines carry two spaces because they are
  // children of sub.md.
  for (const auto& e : odd_entries(vault.root)) {
    if (!e.title) continue;
    want_top.push_back("pages/" + e.name + " = " + *e.title);
    want_sub.push_back("  pages/sub/" + e.name + " = " + *e.title);
    want_rows.push_back("databases/d/" + e.name + " = " + *e.title);
  }
  // The top level sorts as a whole, then sub.md's children are spliced in sorted right after its
  // own line; the find always succeeds because that line was just pushed.
  want_top.push_back("pages/sub.md = Sub");
  std::vector<std::string> want = sorted(want_top);
  auto at_sub = std::find(want.begin(), want.end(), "pages/sub.md = Sub") + 1;
  std::vector<std::string> subs = sorted(want_sub);
  want.insert(at_sub, subs.begin(), subs.end());

  auto tree = vault.list_tree(at("pages"));
  ASSERT_TRUE(tree.ok()) << tree.error().display();
  EXPECT_EQ(flatten(*tree), want);

  // _schema.yaml is not a row, so the rows are exactly the titled entries of databases/d.
  auto rows = vault.list_rows("d");
  ASSERT_TRUE(rows.ok()) << rows.error().display();
  EXPECT_EQ(row_lines(*rows), sorted(want_rows));
  // Rows whose front matter fails to parse or is not UTF-8 keep no id and no properties, only the
  // stem as title.
  for (const Row& r : *rows) {
    if (r.title == "yaml" || r.title == "latin1") {
      EXPECT_EQ(r.id, "");
      EXPECT_TRUE(r.props.empty());
    }
  }
  auto dbs = vault.list_databases();
  ASSERT_TRUE(dbs.ok()) << dbs.error().display();
  ASSERT_EQ(dbs->size(), 1u);
  // The count must agree with the listing, so both skip the same entries.
  EXPECT_EQ((*dbs)[0].row_count, want_rows.size());

  // The search walk takes the regular files whose names a path can name.
  auto all = collect_markdown(vault.root, vault.root);
  ASSERT_TRUE(all.ok()) << all.error().display();
  // target.md at the root, each titled entry in each of the three folders, and pages/sub.md;
  // linked.md counts because its link ends at a regular file inside the vault. Both sides are
  // sorted since the walk's order is not checked.
  std::vector<std::string> want_walk = {"target.md"};
  for (const char* folder : {"pages", "pages/sub", "databases/d"}) {
    for (const auto& e : odd_entries(vault.root))
      if (e.title) want_walk.push_back(std::string(folder) + "/" + e.name);
  }
  want_walk.push_back("pages/sub.md");
  EXPECT_EQ(sorted(*all), sorted(want_walk));
}

// Only plain.md and linked.md read; huge.md and latin1.md are listed above under their stems but
// refuse a direct read.
TEST_F(Listing, ReadsRefuseAnythingButRegularFilesWithoutBlocking) {
  put("pages/plain.md", "---\ntitle: Plain\n---\n");
  put("target.md", "---\ntitle: Target\n---\n");
  for (const auto& e : odd_entries(vault.root)) e.make(at("pages") / e.name);
  struct Case {
    const char* rel;
    bool readable;
  } cases[] = {
      {"pages/plain.md", true},     {"pages/linked.md", true}, {"pages/fifo.md", false},
      {"pages/zero.md", false},     {"pages/null.md", false},  {"pages/folder.md", false},
      {"pages/dangling.md", false}, {"pages/huge.md", false},  {"pages/latin1.md", false},
  };
  // Every refusal reads as "not found" with the path exactly as given.
  for (const auto& c : cases) {
    auto page = vault.read_page(c.rel);
    EXPECT_EQ(page.ok(), c.readable) << c.rel;
    if (!c.readable) {
      EXPECT_EQ(page.error().display(), std::string("not found: ") + c.rel);
      // A link to a device outside the vault is refused before it is read.
      bool leads_out =
          c.rel == std::string("pages/zero.md") || c.rel == std::string("pages/null.md");
      // Writing a row property through the same paths tells apart links that end outside the vault
      // from files that are missing or unreadable.
      EXPECT_EQ(vault.set_row_property(c.rel, "k", YamlValue::string("v")).error().display(),
                std::string(leads_out ? "invalid path: " : "not found: ") + c.rel);
    }
  }

  // A schema or template that is a FIFO is unreadable, never waited for.
  put("databases/f/x", "");
  ASSERT_EQ(::mkfifo(at("databases/f/_schema.yaml").c_str(), 0644), 0);
  EXPECT_EQ(vault.read_schema("f").error().display(), "not found: f/_schema.yaml");
  // A database whose schema cannot be read is left out of the listing rather than failing it.
  EXPECT_TRUE(vault.list_databases()->empty());
  put("databases/t/_schema.yaml", std::string(SCHEMA));
  ASSERT_EQ(::mkfifo(at("databases/t/_template.md").c_str(), 0644), 0);
  // Unlike an unreadable schema, an unreadable template surfaces from create_row as an Io error,
  // not NotFound.
  EXPECT_EQ(vault.create_row("t", "Row").error().kind, VaultError::Kind::Io);
}

// A vault and a folder beside it, for links that leave the vault.
class Outside : public Listing {
 protected:
  // Creates missing parent folders first, so nested paths such as away/secret.md can be written in
  // one call.
  void put_outside(const std::string& rel, const std::string& text) const {
    fs::create_directories((outside / rel).parent_path());
    std::ofstream(outside / rel, std::ios::binary) << text;
  }
  // outside_dir is declared before outside, so it is constructed first; outside copies its path,
  // which would not yet exist if the two were swapped.
  test::TempDir outside_dir{"outside"};
  const fs::path outside = outside_dir.path();
};

// pages itself is replaced by a folder link, once to a missing folder and once to the folder
// beside the vault.
TEST_F(Outside, DanglingOrOutsidePagesFolderIsAnEmptyTree) {
  struct Case {
    const char* what;
    std::function<fs::path()> target;
  } cases[] = {
      {"dangling", [&] { return vault.root / "gone"; }},
      {"outside", [&] { return outside; }},
  };
  // The file outside gives the walk something it would find if it followed the link out.
  put_outside("x.md", "");
  for (const auto& c : cases) {
    // remove_all deletes a link without following it, so the second case removes the first case's
    // link and leaves the outside folder alone.
    fs::remove_all(at("pages"));
    fs::create_directory_symlink(c.target(), at("pages"));
    auto tree = vault.list_tree(at("pages"));
    ASSERT_TRUE(tree.ok()) << c.what << ": " << tree.error().display();
    EXPECT_TRUE(tree->empty()) << c.what;
    auto all = collect_markdown(vault.root, vault.root);
    ASSERT_TRUE(all.ok()) << c.what;
    EXPECT_TRUE(all->empty()) << c.what;
  }
}

// out leaves the vault, in is relative and stays inside, back leaves and returns, stuff and
// databases/ext lead out, and databases/alias points at a sibling database.
TEST_F(Outside, FolderLinksAreFollowedOnlyInsideTheVault) {
  put_outside("away/secret.md", "---\ntitle: Secret\n---\n");
  put_outside("db/_schema.yaml", std::string(SCHEMA));
  put_outside("db/row.md", "");
  put("shared/s.md", "---\ntitle: Shared\n---\n");
  put("pages/out.md", "");
  put("pages/in.md", "");
  fs::create_directory_symlink(outside / "away", at("pages/out"));
  // The target is relative to the link's folder, so pages/in resolves to the vault's shared
  // folder.
  fs::create_directory_symlink("../shared", at("pages/in"));
  // A link that leaves and comes back is judged by where it ends.
  fs::create_directory_symlink(vault.root / "shared", outside / "back");
  put("pages/back.md", "");
  fs::create_directory_symlink(outside / "back", at("pages/back"));
  fs::create_directory_symlink(outside, at("stuff"));
  put("databases/real/_schema.yaml", std::string(SCHEMA));
  put("databases/real/r.md", "");
  fs::create_directory_symlink(outside / "db", at("databases/ext"));
  fs::create_directory_symlink("real", at("databases/alias"));

  auto tree = vault.list_tree(at("pages"));
  ASSERT_TRUE(tree.ok()) << tree.error().display();
  // out.md has no children, while in.md and back.md each show shared's page under their own path.
  EXPECT_EQ(flatten(*tree),
            (std::vector<std::string>{"pages/back.md = back", "  pages/back/s.md = Shared",
                                      "pages/in.md = in", "  pages/in/s.md = Shared",
                                      "pages/out.md = out"}));

  auto all = collect_markdown(vault.root, vault.root);
  ASSERT_TRUE(all.ok()) << all.error().display();
  // rfind with position 0 tests for a prefix, so no walked path may start with databases/ext.
  for (const auto& rel : *all) {
    EXPECT_EQ(rel.find("secret"), std::string::npos) << rel;
    EXPECT_NE(rel.rfind("databases/ext", 0), 0u) << rel;
  }
  // The shared folder once, under whichever path the walk met first.
  EXPECT_EQ(std::count_if(all->begin(), all->end(),
                          [](const std::string& p) { return p.ends_with("/s.md"); }),
            1);

  auto dbs = vault.list_databases();
  ASSERT_TRUE(dbs.ok()) << dbs.error().display();
  std::vector<std::string> dirs;
  for (const auto& d : *dbs) dirs.push_back(d.dir);
  // The alias is listed as a database of its own, beside real; ext is dropped.
  EXPECT_EQ(dirs, (std::vector<std::string>{"alias", "real"}));
  EXPECT_EQ(row_lines(vault.list_rows("alias").value()),
            (std::vector<std::string>{"databases/alias/r.md = r"}));
  // Asking for the database that leads out gives invalid path, not not found.
  EXPECT_EQ(vault.list_rows("ext").error().display(), "invalid path: ext");
}

// Within one branch a link back to a folder already on the way down stops the descent; separate
// branches reaching the same folder are each shown in full, unlike the search walk, which takes a
// folder once.
TEST_F(Listing, LinkLoopsEndOnlyOnTheWayDown) {
  // pages/a -> b: a.md shows b's sub-pages, and b.md keeps its own.
  put("pages/a.md", "");
  put("pages/b.md", "");
  put("pages/b/c.md", "");
  put("pages/b/c/d.md", "");
  fs::create_directory_symlink("b", at("pages/a"));
  // b/c/up -> b: a loop, ended where it would come back.
  put("pages/b/c/up.md", "");
  // From pages/b/c, ../../b is pages/b, an ancestor, so up.md is listed without children.
  fs::create_directory_symlink("../../b", at("pages/b/c/up"));
  auto tree = vault.list_tree(at("pages"));
  ASSERT_TRUE(tree.ok()) << tree.error().display();
  EXPECT_EQ(flatten(*tree), (std::vector<std::string>{
                                "pages/a.md = a",
                                "  pages/a/c.md = c",
                                "    pages/a/c/d.md = d",
                                "    pages/a/c/up.md = up",
                                "pages/b.md = b",
                                "  pages/b/c.md = c",
                                "    pages/b/c/d.md = d",
                                "    pages/b/c/up.md = up",
                            }));
}

TEST_F(Listing, DatabaseNamesWithANulAreNotFound) {
  put("databases/meetings/_schema.yaml", std::string(SCHEMA));
  put("databases/meetings/m.md", "");
  // The length constructor keeps the NUL: 8 letters, the NUL and "x" make 10 bytes, where a plain
  // char pointer would stop at "meetings" and name the real database.
  const std::string db("meetings\0x", 10);
  EXPECT_EQ(vault.list_rows(db).error().kind, VaultError::Kind::NotFound);
  EXPECT_EQ(vault.read_schema(db).error().kind, VaultError::Kind::NotFound);
  EXPECT_EQ(vault.create_row(db, "X").error().kind, VaultError::Kind::NotFound);
  EXPECT_EQ(vault.list_rows(db).error().display(), "not found: " + db);
  // create_row would make x.md from the title "X"; its absence shows the name was not cut at the
  // NUL.
  EXPECT_FALSE(exists("databases/meetings/x.md"));
  // The real database still has its one row.
  EXPECT_EQ(vault.list_rows("meetings")->size(), 1u);
}

TEST_F(Listing, DatabaseFoldersNoPathCanNameAreLeftOut) {
  // Only "ok" is listed; the other two folders have names the API's paths could not address.
  for (const char* dir : {"ok", "nome\xff", "back\\slash"}) {
    put(std::string("databases/") + dir + "/_schema.yaml", std::string(SCHEMA));
    put(std::string("databases/") + dir + "/r.md", "");
  }
  // A plain file and a FIFO directly under databases are not databases and do not count.
  put("databases/file.md", "");
  ASSERT_EQ(::mkfifo(at("databases/fifo").c_str(), 0644), 0);
  auto dbs = vault.list_databases();
  ASSERT_TRUE(dbs.ok()) << dbs.error().display();
  ASSERT_EQ(dbs->size(), 1u);
  EXPECT_EQ((*dbs)[0].dir, "ok");
  EXPECT_EQ((*dbs)[0].row_count, 1u);
}

// A vault given as the empty path is the working folder, for the walks as
// for the writes: what can be created there is listed there.
TEST_F(Listing, AnEmptyRootIsTheWorkingFolder) {
  mkdir("pages");
  put("databases/d/_schema.yaml", std::string(SCHEMA));
  const fs::path before = fs::current_path();
  // Every call runs while the working folder is the vault, and it is restored before any ASSERT,
  // since a failing ASSERT returns and would leave the folder changed for later tests.
  fs::current_path(vault.root);
  const Vault here{""};
  auto page = here.create_page(std::nullopt, "Page");
  auto row = here.create_row("d", "Row");
  auto tree = here.list_tree("pages");
  auto rows = here.list_rows("d");
  auto dbs = here.list_databases();
  // The walk starts at pages, so the new row under databases is not in its result, and paths come
  // back relative to the empty root.
  auto all = collect_markdown("", "pages");
  fs::current_path(before);
  ASSERT_TRUE(page.ok()) << page.error().display();
  ASSERT_TRUE(row.ok()) << row.error().display();
  ASSERT_TRUE(tree.ok() && rows.ok() && dbs.ok() && all.ok());
  // The page file name is the lowercased title.
  EXPECT_EQ(flatten(*tree), std::vector<std::string>{"pages/page.md = Page"});
  EXPECT_EQ(row_lines(*rows), std::vector<std::string>{"databases/d/row.md = Row"});
  ASSERT_EQ(dbs->size(), 1u);
  EXPECT_EQ((*dbs)[0].row_count, 1u);
  EXPECT_EQ(*all, std::vector<std::string>{"pages/page.md"});
}

}  // namespace
}  // namespace velmor
