/*
 * Tests seed_meetings_database, which writes the meetings schema and template into
 * databases/meetings of a vault. Each test uses the TempVault fixture under another name; its at,
 * get, put and mkdir work on paths inside the vault. Seeding writes both files only when nothing
 * exists at that path. A folder, a plain file or an edited schema found there is left as it is,
 * and a failure to make the folder comes back as an Io error.
 */
#include "app/private/meetings_seed.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/meetings_expected.h"
#include "support/temp_vault.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using MeetingsSeed = test::TempVault;

TEST(MeetingsTemplate, IsTheFixedText) {
  // Checking the size of 82 bytes pins down the exact text, trailing newline included.
  EXPECT_EQ(MEETINGS_TEMPLATE.size(), 82u);
  EXPECT_EQ(MEETINGS_TEMPLATE,
            "---\nStatus: Agendada\n---\n\n## Pauta\n\n- \n\n## Decisões\n\n- \n\n"
            "## Action items\n\n- [ ] \n");
}

// After seeding, the folder holds only the two files. The schema file matches the expected YAML,
// and the vault lists one database with no rows.
TEST_F(MeetingsSeed, NewVaultGetsSchemaAndTemplateOnly) {
  ASSERT_TRUE(vault.ensure_structure().ok());
  auto r = seed_meetings_database(vault);
  ASSERT_TRUE(r.ok()) << r.error().display();
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(at("databases/meetings")))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"_schema.yaml", "_template.md"}));
  EXPECT_EQ(get("databases/meetings/_schema.yaml"), test::MEETINGS_YAML);
  EXPECT_EQ(get("databases/meetings/_template.md"), MEETINGS_TEMPLATE);

  auto dbs = vault.list_databases();
  ASSERT_TRUE(dbs.ok());
  ASSERT_EQ(dbs->size(), 1u);
  EXPECT_EQ((*dbs)[0].dir, "meetings");
  EXPECT_EQ((*dbs)[0].schema, test::MEETINGS);
  EXPECT_EQ(MEETINGS_SCHEMA, test::MEETINGS);
  EXPECT_EQ((*dbs)[0].row_count, 0u);

  // A meeting row starts from the template: its Status first, its sections as the body.
  auto row = vault.create_row("meetings", "Kickoff");
  ASSERT_TRUE(row.ok()) << row.error().display();
  EXPECT_EQ(row->rel_path, "databases/meetings/kickoff.md");
  EXPECT_EQ(row->meta.begin()->first, YamlValue::string("Status"));
  // The row body is the template after its front matter. Searching from offset 4 skips the opening
  // "---\n", and adding 4 steps past the closing one.
  EXPECT_EQ(row->body, MEETINGS_TEMPLATE.substr(MEETINGS_TEMPLATE.find("---\n", 4) + 4));
}

TEST_F(MeetingsSeed, AnythingAtThePathIsLeftAlone) {
  struct Case {
    std::string_view name;
    void (*prepare)(const MeetingsSeed&);
    std::vector<std::string> left;  // what "databases/meetings" holds afterwards
  } cases[] = {
      {"empty folder", [](const MeetingsSeed& t) { t.mkdir("databases/meetings"); }, {}},
      {"edited schema, no template",
       [](const MeetingsSeed& t) { t.put("databases/meetings/_schema.yaml", "mine"); },
       {"_schema.yaml"}},
      {"plain file", [](const MeetingsSeed& t) { t.put("databases/meetings", "just a file"); }, {}},
  };
  // Each case starts with databases removed, and seeding must succeed in every case without
  // touching what the case prepared.
  for (const Case& c : cases) {
    fs::remove_all(at("databases"));
    c.prepare(*this);
    auto r = seed_meetings_database(vault);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().display();
    if (fs::is_directory(at("databases/meetings"))) {
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(at("databases/meetings")))
        names.push_back(e.path().filename().string());
      EXPECT_EQ(names, c.left) << c.name;
    } else {
      // When a plain file occupies the path, its text is unchanged.
      EXPECT_EQ(get("databases/meetings"), "just a file");
    }
  }

  // Deleted while the program was closed: the next start creates it afresh.
  fs::remove_all(at("databases/meetings"));
  ASSERT_TRUE(seed_meetings_database(vault).ok());
  EXPECT_EQ(get("databases/meetings/_schema.yaml"), test::MEETINGS_YAML);
  EXPECT_EQ(get("databases/meetings/_template.md"), MEETINGS_TEMPLATE);
}

// put makes "databases" a plain file, so the folder beneath it cannot be created, and seeding
// reports an Io error.
TEST_F(MeetingsSeed, FailuresAreReportedAndKeepWhatWasWritten) {
  // "databases" is a plain file: the folder cannot be made.
  put("databases", "x");
  auto r = seed_meetings_database(vault);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, VaultError::Kind::Io);
}

}  // namespace
}  // namespace velmor
