// The inside of SearchIndex, shared with its tests. Private to the index
// module.
#pragma once
#ifndef VELMOR_INDEX_INTERNALS
#error "index/private/ belongs to the index module: include index/search_index.h"
#endif

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "index/search_index.h"

namespace velmor {

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct SqliteFinalizer {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteCloser>;
using StatementPtr = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

// A failure of the index's own database: SQLite's extended result code and
// message. Inside the index it stays apart from the vault's errors, so the
// index can tell a failing store of its own from a page it could not read;
// callers get it as the store's error, `InvalidPath` with "sqlite: {message}",
// the text the search palette shows.
struct IndexError {
  int code = SQLITE_ERROR;
  std::string message;

  // The error of the connection's last failed call.
  static IndexError of(sqlite3* db);
  explicit operator VaultError() const;
};

template <class T>
using IndexResult = Result<T, IndexError>;

// Where the index's database lives. A temporary database (SQLite's private
// one, empty file name) keeps a bounded page cache in the process and puts
// the rest in a file of SQLite's temporary folder that it deletes itself;
// the pages' text then lies in the system's file cache instead of the
// process. In memory (":memory:") every page stays in the process; it is
// the fallback when no temporary file can be made or written.
enum class IndexStorage { TemporaryFile, Memory };

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Above either bound a row's snippet comes from bounded_snippet instead of
// FTS5's snippet(), whose cost grows with the square of the row's phrase
// instances and with the length of its text.
inline constexpr int EXACT_SNIPPET_MAX_INSTANCES = 1000;
inline constexpr int EXACT_SNIPPET_MAX_TOKENS = 50000;
// bounded_snippet looks for its window among this many first tokens.
inline constexpr int SNIPPET_SCAN_TOKENS = 50000;

// A page whose body is longer than this is a large row: a search reads its
// path, title and the head of its body from memory, never its row, since
// SQLite loads the whole row to give any one column of it.
inline constexpr size_t LARGE_BODY_BYTES = 1024 * 1024;
// The head kept of a large row's body: enough for SNIPPET_SCAN_TOKENS tokens
// of prose.
inline constexpr size_t LARGE_BODY_HEAD_BYTES = 512 * 1024;

struct LargeRow {
  std::string rel_path, title, body_head;
};

// Reads a result column as UTF-8 text; false for NULL or invalid UTF-8.
bool column_text(sqlite3_stmt* stmt, int column, std::string& out);

struct SearchIndex::Impl {
  // Declared first so that it is closed after every statement is finalized.
  SqlitePtr conn;
  IndexStorage storage = IndexStorage::Memory;
  // Prepared on first use and kept for the life of the connection.
  StatementPtr begin, commit, rollback, clear, insert, delete_rowid, query;
  // The rowid of each indexed page, so that re-indexing or removing one
  // page is a rowid lookup instead of a scan of the unindexed rel_path
  // column. It always mirrors the table: at most one row per path.
  std::unordered_map<std::string, int64_t, StringHash, std::equal_to<>> rowids;
  // The large rows by rowid; it mirrors the table as rowids does.
  std::unordered_map<int64_t, LargeRow> large_rows;
};

// A new, empty index in `storage`: the database opened and set up, the
// table created and the search functions registered. For a temporary file
// the file is made and written once here, so that a folder where it cannot
// be made fails now and not in the middle of a rebuild.
IndexResult<std::unique_ptr<SearchIndex::Impl>> open_index(IndexStorage storage);

// Adds to the connection the FTS5 function bounded_snippet and the function
// large_row(rowid) (see bounded_snippet.cpp), both reading `impl`'s large
// rows; false when SQLite refuses them.
bool register_search_functions(sqlite3* db, SearchIndex::Impl* impl);

// The head of a large row's body: at most LARGE_BODY_HEAD_BYTES, cut after
// white space so that no word is cut.
std::string large_body_head(std::string_view body);

}  // namespace velmor
