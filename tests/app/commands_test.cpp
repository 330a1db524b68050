/*
 * Tests how command arguments are decoded and how the dispatcher routes named calls to the store.
 * CommandArgs is checked on its own for the error text of each accessor, and that text always
 * names both the key and the command. The dispatcher is driven through test::AppShell, whose call
 * reports whether the name was handled and gives the JSON text of the success or error reply.
 * Error replies are JSON strings, so the expected texts carry their own quotes. The last test
 * checks that a poisoned index lock ends the process with exit code 101.
 */
#include "app/private/commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_shell_fixture.h"

namespace velmor {
namespace {

using nlohmann::ordered_json;

// Each case picks an accessor by kind and checks the full error text. A JSON array or a bare
// number counts as having no keys at all. A nullopt args stands for a bytes payload, which no key
// can be read from.
TEST(CommandArgs, DecodingErrorsNameTheKeyAndTheCommand) {
  struct Case {
    std::optional<std::string> args;
    const char* key;
    const char* kind;  // text, optional, value, schema
    const char* expected;
  };
  const Case cases[] = {
      {"{}", "relPath", "text",
       "invalid args `relPath` for command `cmd`: command cmd missing required key relPath"},
      {"[\"pages/a.md\"]", "relPath", "text",
       "invalid args `relPath` for command `cmd`: command cmd missing required key relPath"},
      {"3", "relPath", "text",
       "invalid args `relPath` for command `cmd`: command cmd missing required key relPath"},
      {R"({"relPath": 3})", "relPath", "text",
       "invalid args `relPath` for command `cmd`: invalid type: integer `3`, expected a string"},
      {R"({"relPath": null})", "relPath", "text",
       "invalid args `relPath` for command `cmd`: invalid type: null, expected a string"},
      {R"({"title": false})", "title", "optional",
       "invalid args `title` for command `cmd`: invalid type: boolean `false`, expected a string"},
      {R"({"x": 1})", "value", "value",
       "invalid args `value` for command `cmd`: command cmd missing required key value"},
      {R"({"schema": "Tarefas"})", "schema", "schema",
       "invalid args `schema` for command `cmd`: invalid type: string \"Tarefas\", expected struct "
       "Schema"},
      {std::nullopt, "relPath", "text",
       "invalid args `relPath` for command `cmd`: command cmd expected a value for key relPath but "
       "the IPC call used a bytes payload"},
      {std::nullopt, "title", "optional",
       "invalid args `title` for command `cmd`: command cmd expected a value for key title but "
       "the IPC call used a bytes payload"},
      {std::string(200, '[') + std::string(200, ']'), "relPath", "text",
       "invalid args `relPath` for command `cmd`: recursion limit exceeded"},
  };
  // The 400-character case nests 200 arrays, which exceeds the reader's recursion limit, and that
  // failure is reported for the key that was asked for.
  for (const auto& c : cases) {
    CommandArgs args("cmd", c.args);
    std::string kind = c.kind, got;
    if (kind == "text") got = args.text(c.key).error();
    if (kind == "optional") got = args.optional_text(c.key).error();
    if (kind == "value") got = args.value(c.key).error();
    if (kind == "schema") got = args.schema(c.key).error();
    // The raw args are printed with a failure so the failing case can be told apart; bytes cases
    // print <bytes>.
    EXPECT_EQ(got, c.expected) << c.args.value_or("<bytes>");
  }
}

// A text that does not parse fails on any key that is read, with the reader's own message after
// the common prefix.
TEST(CommandArgs, TextThatIsNotJsonIsRefusedWithTheReadersMessage) {
  std::optional<std::string> raw = "{not json";
  CommandArgs args("read_page", raw);
  auto r = args.text("relPath");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("invalid args `relPath` for command `read_page`: parse error"))
      << r.error();
}

// A null value and an absent key both decode as no optional text. value keeps a null as JSON null,
// and schema accepts the array shape with an empty property list.
TEST(CommandArgs, OptionalTextAndValuesDecode) {
  std::optional<std::string> raw = R"({"a": null, "b": "x", "v": null, "s": ["N", []]})";
  CommandArgs args("cmd", raw);
  EXPECT_EQ(args.optional_text("a").value(), std::nullopt);
  EXPECT_EQ(args.optional_text("missing").value(), std::nullopt);
  EXPECT_EQ(args.optional_text("b").value(), "x");
  EXPECT_TRUE(args.value("v").value().is_null());
  EXPECT_EQ(args.schema("s").value(), (Schema{"N", {}}));
}

// Names are matched exactly. Changes of case or separator, the empty name and unknown names all
// return handled false, so the shell can deal with them itself.
TEST(Dispatcher, UnknownAndMiscasedNamesAreLeftToTheShell) {
  test::AppShell app;
  for (const char* name : {"List_tree", "list-tree", "", "nope"}) {
    EXPECT_FALSE(app.call(name).handled) << name;
  }
  EXPECT_TRUE(app.call("list_tree").handled);
}

// write_page is sent a title but no relPath, and the error names relPath. This shows that relPath
// is decoded first and that decoding stops at the first failure.
TEST(Dispatcher, DecodesKeysInOrderAndStopsAtTheFirstBadOne) {
  test::AppShell app;
  auto r = app.call("write_page", R"({"title": 3})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json,
            "\"invalid args `relPath` for command `write_page`: command write_page missing "
            "required key relPath\"");
  // The store is not reached when decoding fails.
  r = app.call("create_page", R"({"parentRel": 1, "title": "X"})");
  EXPECT_EQ(r.json,
            "\"invalid args `parentRel` for command `create_page`: invalid type: integer `1`, "
            "expected a string\"");
  // The tree is still empty after the refused create_page, so nothing was written.
  EXPECT_EQ(app.call("list_tree").json, "[]");
}

// Store errors reach the caller as their display text, JSON-quoted. A path that climbs out of the
// vault is refused as invalid.
TEST(Dispatcher, ReplaysTheStoreErrorAsItsText) {
  test::AppShell app;
  auto r = app.call("read_page", R"({"relPath": "pages/missing.md"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.json, "\"not found: pages/missing.md\"");
  r = app.call("delete_page", R"({"relPath": "../outside.md"})");
  EXPECT_EQ(r.json, "\"invalid path: ../outside.md\"");
}

// read_page asked for it tells the version of what it read, page_version the
// file's alone, and a brief write answers the page as written without the
// body it was sent; the plain write answers as it always did.
TEST(Dispatcher, PageVersionsAndTheBriefWrite) {
  test::AppShell app;
  auto created = app.call("create_page", R"({"parentRel": null, "title": "Versos"})");
  ASSERT_TRUE(created.ok) << created.json;
  const std::string rel = ordered_json::parse(created.json)["rel_path"];
  const std::string args = ordered_json{{"relPath", rel}}.dump();
  auto version = [&] { return ordered_json::parse(app.call("page_version", args).json); };

  // Without versioned the reply has no version key. With it, the version is a 64-character string,
  // the same one page_version gives for the unchanged file.
  EXPECT_FALSE(ordered_json::parse(app.call("read_page", args).json).contains("version"));
  auto read = ordered_json::parse(
      app.call("read_page", ordered_json{{"relPath", rel}, {"versioned", true}}.dump()).json);
  ASSERT_TRUE(read["version"].is_string());
  EXPECT_EQ(read["version"].get<std::string>().size(), 64u);
  EXPECT_EQ(version(), read["version"]);

  // The brief reply has exactly rel_path, id, title, meta and version, in that order, and no body.
  // The new title shows both as title and inside meta, and the new version differs from the one
  // read before and matches page_version.
  auto brief = app.call(
      "write_page",
      ordered_json{{"relPath", rel}, {"body", "Um verso.\n"}, {"title", "Novo"}, {"brief", true}}
          .dump());
  ASSERT_TRUE(brief.ok) << brief.json;
  auto written = ordered_json::parse(brief.json);
  std::vector<std::string> keys;
  for (const auto& [key, _] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"rel_path", "id", "title", "meta", "version"}));
  EXPECT_EQ(written["title"], "Novo");
  EXPECT_EQ(written["meta"]["title"], "Novo");
  EXPECT_EQ(version(), written["version"]);
  EXPECT_NE(written["version"], read["version"]);

  // A write without brief returns the body and no version.
  auto plain = ordered_json::parse(
      app.call("write_page", ordered_json{{"relPath", rel}, {"body", "Dois.\n"}}.dump()).json);
  EXPECT_EQ(plain["body"], "Dois.\n");
  EXPECT_FALSE(plain.contains("version"));

  // brief must be a JSON boolean; the integer 1 is refused, not taken as true.
  auto bad =
      app.call("write_page", ordered_json{{"relPath", rel}, {"body", "x"}, {"brief", 1}}.dump());
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(
      bad.json,
      "\"invalid args `brief` for command `write_page`: invalid type: integer `1`, expected a "
      "boolean\"");
  auto missing = app.call("page_version", R"({"relPath": "pages/nada.md"})");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.json, "\"not found: pages/nada.md\"");
}

// The threadsafe death-test style re-runs this test in a child process, so the child builds its
// own fixture. The first search shows the lock working; after poison_for_test, the next search
// must exit with code 101 and print the expected message.
TEST(DispatcherDeathTest, APoisonedIndexLockEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::AppShell app;
  EXPECT_EQ(app.call("search", R"({"query": "x"})").json, "[]");
  app.index().poison_for_test();
  EXPECT_EXIT(app.call("search", R"({"query": "x"})"), ::testing::ExitedWithCode(101),
              "lock do índice de busca envenenado");
}

}  // namespace
}  // namespace velmor
