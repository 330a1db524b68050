// The inside of SearchIndex, shared with its tests.
#pragma once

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

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Above either bound a row's snippet comes from bounded_snippet instead of
// FTS5's snippet(), whose cost grows with the square of the row's phrase
// instances and with the length of its text.
inline constexpr int kExactSnippetMaxInstances = 1000;
inline constexpr int kExactSnippetMaxTokens = 50000;
// bounded_snippet looks for its window among this many first tokens.
inline constexpr int kSnippetScanTokens = 50000;

// Adds the FTS5 function bounded_snippet (see bounded_snippet.cpp) to the
// connection; false when FTS5 refuses it.
bool register_bounded_snippet(sqlite3* db);

// Reads a result column as UTF-8 text; false for NULL or invalid UTF-8.
bool column_text(sqlite3_stmt* stmt, int column, std::string& out);

struct SearchIndex::Impl {
  // Declared first so that it is closed after every statement is finalized.
  SqlitePtr conn;
  // Prepared on first use and kept for the life of the connection.
  StatementPtr begin, commit, rollback, clear, insert, delete_rowid, query;
  // The rowid of each indexed page, so that re-indexing or removing one
  // page is a rowid lookup instead of a scan of the unindexed rel_path
  // column. It always mirrors the table: at most one row per path.
  std::unordered_map<std::string, int64_t, StringHash, std::equal_to<>> rowids;
};

}  // namespace velmor
