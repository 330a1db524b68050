/*
 * Builds a reference full-text index on an in-memory SQLite FTS5 table, which tests compare the
 * product's index against. Each operation prepares its statements afresh and runs in autocommit.
 * index_page reads and splits a page, picks its title, deletes any row with the same path and
 * inserts a new one. rebuild empties the table and indexes each path collect_markdown returns,
 * counting the successes. search quotes each whitespace-separated token and returns at most 30
 * ranked hits with snippets. Each SQLite failure becomes an invalid_path error holding "sqlite: "
 * and the connection's message.
 */
#include "index/literal_search_index.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <utility>

#include "index/private/search_index_impl.h"
#include "platform/file_system.h"
#include "util/text.h"

namespace velmor::testing {
namespace {

VaultError failure(sqlite3* db) {
  return VaultError::invalid_path(fmt::format("sqlite: {}", sqlite3_errmsg(db)));
}

// Prepares, binds every parameter as text, steps to the end, finalizes.
VaultResult<Ok> execute(sqlite3* db, const char* sql, const std::vector<std::string_view>& params) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return err(failure(db));
  }
  for (size_t i = 0; i < params.size(); ++i) {
    // An empty string_view may carry a null pointer, which SQLite would bind as NULL; "" keeps the
    // value an empty text.
    const char* data = params[i].data() != nullptr ? params[i].data() : "";
    if (sqlite3_bind_text64(stmt, static_cast<int>(i + 1), data, params[i].size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8) != SQLITE_OK) {
      // The message is taken before sqlite3_finalize, since finalizing may replace the
      // connection's latest error.
      auto e = failure(db);
      sqlite3_finalize(stmt);
      return err(std::move(e));
    }
  }
  int rc = sqlite3_step(stmt);
  while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE) {
    auto e = failure(db);
    sqlite3_finalize(stmt);
    return err(std::move(e));
  }
  sqlite3_finalize(stmt);
  return Ok{};
}

// The file stem as the platform's path type sees it, backslashes read as
// separators.
std::string stem_of(std::string_view rel_path) {
  std::string slashed(rel_path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  // stem drops only the last extension: "pages/a.b.md" gives "a.b", and "pages/.md" gives ".md".
  return std::filesystem::path(slashed).stem().string();
}

}  // namespace

std::vector<IndexRow> dump_rows(sqlite3* db) {
  std::vector<IndexRow> rows;
  sqlite3_stmt* stmt = nullptr;
  // A failed prepare leaves stmt null, so the loop is skipped and the list comes back empty.
  sqlite3_prepare_v2(db, "SELECT rowid, rel_path, title, body FROM notes ORDER BY rowid", -1, &stmt,
                     nullptr);
  while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
    IndexRow row;
    row.rowid = sqlite3_column_int64(stmt, 0);
    column_text(stmt, 1, row.rel_path);
    column_text(stmt, 2, row.title);
    column_text(stmt, 3, row.body);
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(stmt);
  return rows;
}

VaultResult<LiteralSearchIndex> LiteralSearchIndex::create() {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(
      ":memory:", &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // A failed open may still give a handle, which failure reads and sqlite3_close releases. The
  // unicode61 tokenizer with remove_diacritics 2 folds case and accents, so "REUNIAO" matches
  // "reunião".
  if (rc != SQLITE_OK || sqlite3_exec(db,
                                      "CREATE VIRTUAL TABLE notes USING fts5(\n"
                                      "  rel_path UNINDEXED, title, body,\n"
                                      "  tokenize='unicode61 remove_diacritics 2'\n"
                                      ");",
                                      nullptr, nullptr, nullptr) != SQLITE_OK) {
    auto e = failure(db);
    sqlite3_close(db);
    return err(std::move(e));
  }
  return LiteralSearchIndex(db);
}

LiteralSearchIndex::LiteralSearchIndex(LiteralSearchIndex&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)) {}

LiteralSearchIndex::~LiteralSearchIndex() { sqlite3_close(db_); }

VaultResult<Ok> LiteralSearchIndex::index_page(const Vault& vault, std::string_view rel_path) {
  VELMOR_TRY(auto abs_path, vault.resolve(rel_path));
  auto text = platform::read_text_file(abs_path);
  // A file that cannot be read as text is reported as not_found with the relative path, not as the
  // reader's own error.
  if (!text) return err(VaultError::not_found(std::string(rel_path)));
  VELMOR_TRY(auto doc, split_front_matter(*text));
  std::string title;
  const YamlValue* value = doc.mapping.get("title");
  // Only a string value, with any tag ignored, becomes the title; numbers, booleans, null,
  // sequences or a missing key fall back to the file stem.
  if (value != nullptr && value->untagged().is_string()) {
    title = value->untagged().as_string();
  } else {
    title = stem_of(rel_path);
  }
  // Deleting first keeps one row per path. If the insert then fails, the page has no row until its
  // next index.
  VELMOR_TRY_VOID(remove_page(rel_path));
  return execute(db_, "INSERT INTO notes (rel_path, title, body) VALUES (?1, ?2, ?3)",
                 {rel_path, title, doc.body});
}

VaultResult<Ok> LiteralSearchIndex::remove_page(std::string_view rel_path) {
  return execute(db_, "DELETE FROM notes WHERE rel_path = ?1", {rel_path});
}

VaultResult<uint64_t> LiteralSearchIndex::rebuild(const Vault& vault) {
  // Clearing first means a page whose file is gone leaves no row behind.
  VELMOR_TRY_VOID(execute(db_, "DELETE FROM notes", {}));
  VELMOR_TRY(auto paths, collect_markdown(vault.root, vault.root));
  uint64_t count = 0;
  for (const auto& path : paths) {
    // A page that fails is skipped and left out of the count; its error does not end the rebuild.
    if (index_page(vault, path)) ++count;
  }
  return count;
}

VaultResult<std::vector<SearchHit>> LiteralSearchIndex::search(std::string_view query) {
  std::vector<std::string> terms;
  for (std::string_view token : split_ws(query)) terms.push_back(quote_fts_term(token));
  // A query made only of whitespace gives no hits and never touches the database.
  if (terms.empty()) return std::vector<SearchHit>{};
  std::string expr = fmt::format("{}", fmt::join(terms, " "));

  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "SELECT rel_path, title, snippet(notes, 2, '«', '»', '…', 12)\n"
                         "  FROM notes WHERE notes MATCH ?1 ORDER BY rank LIMIT 30",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return err(failure(db_));
  }
  if (sqlite3_bind_text64(stmt, 1, expr.data(), expr.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    auto e = failure(db_);
    sqlite3_finalize(stmt);
    return err(std::move(e));
  }
  std::vector<SearchHit> hits;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    SearchHit hit;
    if (column_text(stmt, 0, hit.rel_path) && column_text(stmt, 1, hit.title) &&
        column_text(stmt, 2, hit.snippet)) {
      hits.push_back(std::move(hit));
    }
  }
  // The loop ends the same way on the last row and on a step error, so a failing MATCH gives back
  // the hits read so far. A row whose columns cannot be read is left out.
  sqlite3_reset(stmt);
  sqlite3_finalize(stmt);
  return hits;
}

}  // namespace velmor::testing
