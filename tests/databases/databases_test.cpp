/*
 * Exercises the vault's database operations through the TempVault fixture: listing databases and
 * rows, reading and creating schemas, creating rows from an optional template, and setting row
 * properties. Each test lays out files and folders with put and mkdir, then calls vault methods.
 * It checks both the returned value or VaultError and what is left on disk. Table-driven tests run
 * every case against one shared layout, so each case removes or overwrites what the one before it
 * made.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/temp_vault.h"
#include "vault/vault.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using Databases = test::TempVault;

// The smallest valid schema, with one text property, Status. Writing it as _schema.yaml is what
// makes a folder a database in these tests.
constexpr std::string_view SCHEMA = "name: Projetos\nproperties:\n- name: Status\n  type: text\n";

// Lists keys in mapping order with any tag stripped, so tests can assert key order and not only
// which keys are present.
std::vector<std::string> keys_of(const YamlMapping& m) {
  std::vector<std::string> out;
  for (const auto& [k, v] : m) out.push_back(k.untagged().as_string());
  return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted before listings are compared.
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(Databases, RowsAreTheFolderPagesInByteOrder) {
  put("databases/p/_schema.yaml", SCHEMA);
  put("databases/p/b.md", "---\nid: B1\ntitle: Bê\nStatus: x\n---\ncorpo\n");
  put("databases/p/a.md", "sem front matter\n");
  put("databases/p/Z.md", "---\nupdated: u\nStatus: 1\ncreated: c\n!t title: T\nP: [1, 2]\n---\n");
  put("databases/p/_x.md", "---\n: [\n---\n");  // names with "_" are the system's
  put("databases/p/c.MD", "");
  put("databases/p/notes.txt", "");
  put("databases/p/.md", "");
  mkdir("databases/p/_audio");

  // Only Z.md, a.md and b.md count as rows. The _-prefixed page and folder, the upper-case .MD,
  // the .txt file and the bare .md are skipped, though _x.md has broken front matter.
  auto rows = vault.list_rows("p");
  ASSERT_TRUE(rows.ok()) << rows.error().display();
  ASSERT_EQ(rows->size(), 3u);
  // Byte order puts upper-case Z (0x5A) before lower-case a (0x61).
  EXPECT_EQ((*rows)[0].rel_path, "databases/p/Z.md");
  EXPECT_EQ((*rows)[1].rel_path, "databases/p/a.md");
  EXPECT_EQ((*rows)[2].rel_path, "databases/p/b.md");

  const Row& z = (*rows)[0];
  EXPECT_EQ(z.id, "");
  EXPECT_EQ(z.title, "Z");  // a tagged key is judged by its text: "title" is left out of props
  // The id, title, created and updated keys stay out of props, and the remaining keys keep their
  // file order.
  EXPECT_EQ(keys_of(z.props), (std::vector<std::string>{"Status", "P"}));
  // Status: 1 keeps its YAML type as an integer, even though the schema declares Status as text.
  EXPECT_EQ(*z.props.get("Status"), YamlValue::integer(1));

  // A page with no front matter is still listed, titled by its stem, with empty props.
  EXPECT_EQ((*rows)[1].title, "a");
  EXPECT_TRUE((*rows)[1].props.empty());
  EXPECT_EQ((*rows)[2].id, "B1");
  EXPECT_EQ((*rows)[2].title, "Bê");
  EXPECT_EQ(keys_of((*rows)[2].props), (std::vector<std::string>{"Status"}));

  auto dbs = vault.list_databases();
  ASSERT_TRUE(dbs.ok()) << dbs.error().display();
  ASSERT_EQ(dbs->size(), 1u);
  EXPECT_EQ((*dbs)[0].dir, "p");
  EXPECT_EQ((*dbs)[0].schema.name, "Projetos");
  EXPECT_EQ((*dbs)[0].row_count, 3u);
}

TEST_F(Databases, ListingLeavesOutFoldersThatAreNoDatabases) {
  EXPECT_TRUE(vault.list_databases()->empty());  // no "databases" folder at all

  put("databases/b/_schema.yaml", "name: B\nproperties: []\n");
  put("databases/a/_schema.yaml", "name: A\nproperties: []\n");
  put("databases/A/_schema.yaml", "name: A maiúsculo\nproperties: []\n");
  mkdir("databases/sem-schema");
  put("databases/quebrado/_schema.yaml", "name: Q\n");  // missing properties
  mkdir("databases/pasta/_schema.yaml");
  put("databases/arquivo", "not a folder");
  put("databases/c:d/_schema.yaml", "name: CD\nproperties: []\n");  // no name a caller can use

  auto dbs = vault.list_databases();
  ASSERT_TRUE(dbs.ok()) << dbs.error().display();
  std::vector<std::string> dirs;
  for (const auto& d : *dbs) dirs.push_back(d.dir);
  // The result is in byte order. The listing succeeds while leaving out a folder without a schema,
  // a schema missing properties, a folder where the schema file should be, and a plain file.
  EXPECT_EQ(dirs, (std::vector<std::string>{"A", "a", "b"}));
}

TEST_F(Databases, ReadSchemaErrors) {
  put("databases/bad/_schema.yaml", "name: x\nproperties:\n- name: y\n  type: Select\n");
  mkdir("databases/empty");
  struct Case {
    std::string dir;
    VaultError::Kind kind;
    std::string text;
  } cases[] = {
      {"empty", VaultError::Kind::NotFound, "not found: empty/_schema.yaml"},
      {"missing", VaultError::Kind::NotFound, "not found: missing/_schema.yaml"},
      {"bad", VaultError::Kind::Yaml, "yaml error: properties[0].type: unknown variant `Select`"},
  };
  for (const Case& c : cases) {
    auto s = vault.read_schema(c.dir);
    ASSERT_FALSE(s.ok()) << c.dir;
    EXPECT_EQ(s.error().kind, c.kind) << c.dir;
    // starts_with is used because the displayed error may continue past this fixed text. NotFound
    // names the schema's path, and Yaml adds the field path of the bad value.
    EXPECT_TRUE(s.error().display().starts_with(c.text)) << s.error().display();
  }
}

TEST_F(Databases, BrokenRowsAreListedUnderTheirStem) {
  put("databases/p/_schema.yaml", SCHEMA);
  put("databases/p/a.md", "---\ntitle: ok\nStatus: x\n---\n");
  struct Case {
    std::string_view rel;
    std::string_view contents;  // empty: a folder named like a row, passed over
    std::vector<std::string> titles;
  } cases[] = {
      {"databases/p/b.md", "---\ntitle: [\n---\n", {"ok", "b"}},
      {"databases/p/b.md", "---\ntitle: a\ntitle: b\n---\n", {"ok", "b"}},
      {"databases/p/b.md", "\xff\xfe", {"ok", "b"}},
      {"databases/p/old.md", "", {"ok"}},
  };
  // Each case adds one entry beside the good a.md and removes it at the end, so the cases do not
  // see each other's files. Broken YAML, a duplicate key or non-UTF-8 bytes still give a row
  // titled by its stem, with empty id and props.
  for (const Case& c : cases) {
    if (c.contents.empty()) {
      mkdir(c.rel);
    } else {
      put(c.rel, c.contents);
    }
    auto rows = vault.list_rows("p");
    ASSERT_TRUE(rows.ok()) << c.rel << ": " << rows.error().display();
    std::vector<std::string> titles;
    for (const Row& r : *rows) titles.push_back(r.title);
    EXPECT_EQ(titles, c.titles) << c.rel;
    // a.md sorts first in every case, so row 0 is always the good page.
    EXPECT_EQ(keys_of((*rows)[0].props), (std::vector<std::string>{"Status"}));
    if (rows->size() > 1) {
      EXPECT_EQ((*rows)[1].rel_path, c.rel);
      EXPECT_EQ((*rows)[1].id, "");
      EXPECT_TRUE((*rows)[1].props.empty());
    }
    auto dbs = vault.list_databases();
    ASSERT_TRUE(dbs.ok()) << c.rel;
    // Broken rows count toward row_count as well.
    EXPECT_EQ((*dbs)[0].row_count, c.titles.size()) << c.rel;
    fs::remove_all(at(c.rel));
  }
}

TEST_F(Databases, NamesThatAreNotPlainAreRefusedBeforeAnyFileIsTouched) {
  // Each of these names, if used as a path, would reach a readable database.
  put("_schema.yaml", SCHEMA);
  put("databases/_schema.yaml", SCHEMA);
  put("databases/a/b/_schema.yaml", SCHEMA);
  put("databases/a/b/r.md", "");
  put("c:/_schema.yaml", SCHEMA);
  // A snapshot of the nested database, compared after the loop to show that no row file was
  // written there.
  const auto before = names_in(at("databases/a/b"));
  // Empty, dot names, either separator, a drive-like prefix, a climb out and an absolute path must
  // each be refused with InvalidPath, quoting the name back exactly.
  for (std::string db : {"", ".", "..", "a/b", "a\\b", "c:", "../databases/a", "/abs"}) {
    auto rows = vault.list_rows(db);
    ASSERT_FALSE(rows.ok()) << db;
    EXPECT_EQ(rows.error().kind, VaultError::Kind::InvalidPath) << db;
    EXPECT_EQ(rows.error().display(), "invalid path: " + db);
    auto row = vault.create_row(db, "Novo");
    ASSERT_FALSE(row.ok()) << db;
    EXPECT_EQ(row.error().display(), "invalid path: " + db);
    auto schema = vault.read_schema(db);
    ASSERT_FALSE(schema.ok()) << db;
    EXPECT_EQ(schema.error().kind, VaultError::Kind::InvalidPath) << db;
  }
  EXPECT_EQ(names_in(at("databases/a/b")), before);
  // Neither the vault root nor databases has gained the file a row titled Novo would get.
  EXPECT_FALSE(fs::exists(at("novo.md")));
  EXPECT_FALSE(fs::exists(at("databases/novo.md")));
}

TEST_F(Databases, MissingDatabaseIsNotFound) {
  // Both calls name the database itself, not its schema path as read_schema does.
  for (auto r : {vault.list_rows("nada").error(), vault.create_row("nada", "x").error()}) {
    EXPECT_EQ(r.display(), "not found: nada");
  }
}

TEST_F(Databases, CreateDatabaseWritesTheSchemaUnderItsSlug) {
  const Schema s{"Projetos 2024", {{"Fase", PropertyType::Select, {"001", "Início"}}}};
  auto info = vault.create_database(s);
  ASSERT_TRUE(info.ok()) << info.error().display();
  // The folder is the name's slug: lower-cased, with the space turned into a hyphen.
  EXPECT_EQ(info->dir, "projetos-2024");
  EXPECT_EQ(info->schema, s);
  EXPECT_EQ(info->row_count, 0u);
  // The folder holds only the schema file, whose text is exactly schema_to_yaml's output.
  EXPECT_EQ(get("databases/projetos-2024/_schema.yaml"), schema_to_yaml(s));
  EXPECT_EQ(names_in(at("databases/projetos-2024")), (std::vector<std::string>{"_schema.yaml"}));
  auto back = vault.read_schema("projetos-2024");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), s);

  // A name that differs only in case slugs to the same folder, so it is refused and the first
  // schema is left as it was.
  auto again = vault.create_database(Schema{"projetos 2024", {}});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().display(), "already exists: projetos-2024");
  EXPECT_EQ(get("databases/projetos-2024/_schema.yaml"), schema_to_yaml(s));

  put("databases/arquivo", "x");  // a plain file takes the name too
  EXPECT_EQ(vault.create_database(Schema{"Arquivo", {}}).error().display(),
            "already exists: arquivo");

  // A name with nothing left after slugging falls back to sem-titulo.
  auto untitled = vault.create_database(Schema{"!!!", {}});
  ASSERT_TRUE(untitled.ok());
  EXPECT_EQ(untitled->dir, "sem-titulo");
  EXPECT_TRUE(fs::is_regular_file(at("databases/sem-titulo/_schema.yaml")));
}

TEST_F(Databases, CreateRowFromTemplateKeepsTemplateKeysFirst) {
  put("databases/m/_schema.yaml", SCHEMA);
  put("databases/m/_template.md", "---\nStatus: Agendada\n---\n\n## Pauta\n\n- \n");
  // Surrounding spaces are trimmed before the title is slugged and stored.
  auto page = vault.create_row("m", "  Kickoff ");
  ASSERT_TRUE(page.ok()) << page.error().display();
  EXPECT_EQ(page->rel_path, "databases/m/kickoff.md");
  EXPECT_EQ(page->title, "Kickoff");
  EXPECT_EQ(page->body, "\n## Pauta\n\n- \n");
  // The template's keys come first in their own order, then id, title, created and updated are
  // appended.
  EXPECT_EQ(keys_of(page->meta),
            (std::vector<std::string>{"Status", "id", "title", "created", "updated"}));
  // The id is 26 characters taken from the digits and the upper-case letters other than I, L, O
  // and U.
  EXPECT_TRUE(std::regex_match(page->id, std::regex("[0-9A-HJKMNP-TV-Z]{26}"))) << page->id;
  const std::string created = page->meta.get("created")->as_string();
  EXPECT_TRUE(std::regex_match(created, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  EXPECT_EQ(page->meta.get("updated")->as_string(), created);
  // The file holds exactly this front matter, followed by the template body that comes after its
  // closing marker.
  EXPECT_EQ(get("databases/m/kickoff.md"),
            "---\nStatus: Agendada\nid: " + page->id + "\ntitle: Kickoff\ncreated: " + created +
                "\nupdated: " + created + "\n---\n\n## Pauta\n\n- \n");
}

TEST_F(Databases, CreateRowTemplateVariants) {
  struct Case {
    std::string_view tmpl;  // "-": no template file
    std::vector<std::string> keys;
    std::string body;
  } cases[] = {
      {"-", {"id", "title", "created", "updated"}, ""},
      {"Só texto\n---\n", {"id", "title", "created", "updated"}, "Só texto\n---\n"},
      {"---\ntitle: Modelo\nx: 1\n---\ncorpo", {"title", "x", "id", "created", "updated"}, "corpo"},
  };
  // With no template, only the four generated keys exist and the body is empty. Text that does not
  // open with front matter becomes the whole body. A template's title keeps its slot but takes the
  // row's title.
  for (const Case& c : cases) {
    // The whole database is removed for each case, so an earlier template cannot leak into a case
    // that has none.
    fs::remove_all(at("databases/t"));
    put("databases/t/_schema.yaml", SCHEMA);
    if (c.tmpl != "-") put("databases/t/_template.md", c.tmpl);
    auto page = vault.create_row("t", "Linha");
    ASSERT_TRUE(page.ok()) << page.error().display();
    EXPECT_EQ(keys_of(page->meta), c.keys) << c.tmpl;
    EXPECT_EQ(page->meta.get("title")->as_string(), "Linha");
    EXPECT_EQ(page->body, c.body) << c.tmpl;
  }
}

TEST_F(Databases, CreateRowTemplateFailures) {
  put("databases/t/_schema.yaml", SCHEMA);
  struct Case {
    std::string_view tmpl;  // empty: a folder in the template's place
    VaultError::Kind kind;
  } cases[] = {
      {"---\nStatus: [\n---\n", VaultError::Kind::Yaml},
      {"\xff", VaultError::Kind::Io},
      {"", VaultError::Kind::Io},
  };
  // Broken template YAML gives Yaml, while invalid UTF-8 or a folder in the template's place gives
  // Io.
  for (const Case& c : cases) {
    fs::remove_all(at("databases/t/_template.md"));
    if (c.tmpl.empty()) {
      mkdir("databases/t/_template.md");
    } else {
      put("databases/t/_template.md", c.tmpl);
    }
    auto page = vault.create_row("t", "Linha");
    ASSERT_FALSE(page.ok());
    EXPECT_EQ(page.error().kind, c.kind);
  }
  // No failed creation leaves a row file behind.
  EXPECT_EQ(names_in(at("databases/t")),
            (std::vector<std::string>{"_schema.yaml", "_template.md"}));
}

// A row typed with a 360-character title is made, under a file name cut to
// fit in 255 bytes, with the whole title in its front matter.
TEST_F(Databases, RowWithATitleLongerThanAFileNameIsMade) {
  put("databases/m/_schema.yaml", SCHEMA);
  std::string title;
  // Adds numbered words until the title passes 360 bytes, then cuts it to 360. Each accented
  // letter takes two bytes.
  for (int i = 0; title.size() < 360; ++i) title += "Ação " + std::to_string(i) + " ";
  title.resize(360);
  // The second pass needs a different file name for the same title, still within 255 bytes, so
  // list_rows then finds two rows.
  for (int i = 0; i < 2; ++i) {
    auto page = vault.create_row("m", title);
    ASSERT_TRUE(page.ok()) << page.error().display();
    std::string trimmed = title;
    while (trimmed.back() == ' ') trimmed.pop_back();
    EXPECT_EQ(page->title, trimmed);
    const std::string name = page->rel_path.substr(std::string("databases/m/").size());
    EXPECT_LE(name.size(), 255u) << name;
    // The slug lower-cases, keeps accented letters and joins words with hyphens.
    EXPECT_EQ(name.rfind("ação-0-ação-1-", 0), 0u) << name;
  }
  auto rows = vault.list_rows("m");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->size(), 2u);
}

TEST_F(Databases, RowNamesCountFilesAndFoldersOfTheSameFileName) {
  put("databases/m/_schema.yaml", SCHEMA);
  mkdir("databases/m/kickoff");  // a folder without ".md" does not take the name
  struct Case {
    std::string title;
    std::string rel;
    std::string stored_title;
  } cases[] = {
      {"Kickoff", "databases/m/kickoff.md", "Kickoff"},
      {"kickoff", "databases/m/kickoff-2.md", "kickoff"},
      {"   ", "databases/m/sem-titulo.md", ""},
      {"", "databases/m/sem-titulo-2.md", ""},
  };
  // The cases run in order on one folder. A title differing only in case gets kickoff-2, and blank
  // titles are stored empty under sem-titulo, then sem-titulo-2.
  for (const Case& c : cases) {
    auto page = vault.create_row("m", c.title);
    ASSERT_TRUE(page.ok()) << page.error().display();
    EXPECT_EQ(page->rel_path, c.rel);
    EXPECT_EQ(page->title, c.stored_title);
  }
  // A folder with the candidate's exact name takes it.
  put("databases/n/_schema.yaml", SCHEMA);
  mkdir("databases/n/kickoff.md");
  mkdir("databases/n/kickoff-2.md");
  // Folders already hold kickoff.md and kickoff-2.md, so the first free candidate is kickoff-3.md.
  EXPECT_EQ(vault.create_row("n", "Kickoff")->rel_path, "databases/n/kickoff-3.md");
}

TEST_F(Databases, SetPropertyKeepsPositionsAndRemovalSwapsInTheLast) {
  // The body contains a CRLF line, which must come through every write byte for byte.
  put("pages/p.md", "---\nA: 1\nB: 2\nC: 3\nD: 4\nupdated: old\n---\ncorpo\r\nfim");
  // Replacing an existing key keeps its position and restamps updated in place.
  ASSERT_TRUE(vault.set_row_property("pages/p.md", "B", YamlValue::string("dois")).ok());
  auto page = vault.read_page("pages/p.md");
  EXPECT_EQ(keys_of(page->meta), (std::vector<std::string>{"A", "B", "C", "D", "updated"}));
  EXPECT_EQ(*page->meta.get("B"), YamlValue::string("dois"));
  EXPECT_NE(page->meta.get("updated")->as_string(), "old");

  // Removing B moves the last key (updated) into its place; updated is then
  // stamped where it now stands.
  ASSERT_TRUE(vault.set_row_property("pages/p.md", "B", YamlValue::null()).ok());
  page = vault.read_page("pages/p.md");
  EXPECT_EQ(keys_of(page->meta), (std::vector<std::string>{"A", "updated", "C", "D"}));

  // This tagged value also removes its key: D, now the last key, takes A's slot.
  ASSERT_TRUE(vault.set_row_property("pages/p.md", "A", YamlValue::tagged("!x", {})).ok());
  page = vault.read_page("pages/p.md");
  EXPECT_EQ(keys_of(page->meta), (std::vector<std::string>{"D", "updated", "C"}));

  // E is appended after C. Removing updated swaps E into its slot, and updated is then stamped
  // again at the end.
  ASSERT_TRUE(vault.set_row_property("pages/p.md", "E", YamlValue::boolean(true)).ok());
  ASSERT_TRUE(vault.set_row_property("pages/p.md", "updated", YamlValue::null()).ok());
  page = vault.read_page("pages/p.md");
  EXPECT_EQ(keys_of(page->meta), (std::vector<std::string>{"D", "E", "C", "updated"}));
  EXPECT_EQ(page->body, "corpo\r\nfim");
}

TEST_F(Databases, SetPropertyWritesValuesByTheYamlWriter) {
  put("databases/m/r.md", "---\ntitle: R\nupdated: x\n---\n");
  ASSERT_TRUE(
      vault.set_row_property("databases/m/r.md", "Status", YamlValue::string("Realizada")).ok());
  ASSERT_TRUE(vault.set_row_property("databases/m/r.md", "Project", YamlValue::string("42")).ok());
  ASSERT_TRUE(vault
                  .set_row_property(
                      "databases/m/r.md", "Attendees",
                      YamlValue::sequence({YamlValue::string("Ana"), YamlValue::string("Bruno")}))
                  .ok());
  ASSERT_TRUE(vault.set_row_property("databases/m/r.md", "Duration", YamlValue::integer(95)).ok());
  const std::string text = get("databases/m/r.md");
  const std::string updated = vault.read_page("databases/m/r.md")->meta.get("updated")->as_string();
  // The string 42 is single-quoted so it reads back as a string. The sequence is written in block
  // style and the integer stands bare.
  EXPECT_EQ(text, "---\ntitle: R\nupdated: " + updated +
                      "\nStatus: Realizada\nProject: '42'\nAttendees:\n- Ana\n- Bruno\n"
                      "Duration: 95\n---\n");
}

TEST_F(Databases, SetPropertyOnPagesWithoutFrontMatter) {
  put("pages/plain.md", "texto\n");
  // A page without front matter gains a block holding the new key, then updated, and its body is
  // unchanged.
  ASSERT_TRUE(vault.set_row_property("pages/plain.md", "Tag", YamlValue::string("x")).ok());
  auto page = vault.read_page("pages/plain.md");
  EXPECT_EQ(keys_of(page->meta), (std::vector<std::string>{"Tag", "updated"}));
  EXPECT_EQ(page->body, "texto\n");

  put("pages/plain2.md", "texto\n");
  // Removing a key that is absent still writes front matter, holding only updated.
  ASSERT_TRUE(vault.set_row_property("pages/plain2.md", "Nada", YamlValue::null()).ok());
  page = vault.read_page("pages/plain2.md");
  EXPECT_EQ(keys_of(page->meta), (std::vector<std::string>{"updated"}));
  EXPECT_TRUE(get("pages/plain2.md").starts_with("---\nupdated: "));
}

TEST_F(Databases, SetPropertyFailuresLeaveTheFile) {
  put("pages/bad.md", "---\nA: [\n---\nx");
  mkdir("pages/dir.md");
  put("pages/bin.md", "\xc3");
  struct Case {
    std::string rel;
    std::string display;
  } cases[] = {
      {"pages/bad.md", "yaml error: "},
      {"pages/missing.md", "not found: pages/missing.md"},
      {"pages\\missing.md", "not found: pages\\missing.md"},
      {"pages/dir.md", "not found: pages/dir.md"},
      {"pages/bin.md", "not found: pages/bin.md"},
      {"../x.md", "invalid path: ../x.md"},
  };
  // A non-UTF-8 page and a folder in the page's place both report not found, unlike broken YAML. A
  // backslash path here is only not found, not invalid.
  for (const Case& c : cases) {
    auto r = vault.set_row_property(c.rel, "k", YamlValue::string("v"));
    ASSERT_FALSE(r.ok()) << c.rel;
    EXPECT_TRUE(r.error().display().starts_with(c.display)) << r.error().display();
  }
  // Every failure leaves the file's text and the folder's entries as they were.
  EXPECT_EQ(get("pages/bad.md"), "---\nA: [\n---\nx");
  EXPECT_EQ(names_in(at("pages")), (std::vector<std::string>{"bad.md", "bin.md", "dir.md"}));
}

}  // namespace
}  // namespace velmor
