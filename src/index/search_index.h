// The full-text search index: one private SQLite database with the FTS5
// table `notes`, filled from the vault's pages and answering the search
// palette's queries with ranked hits and snippets. The database is never
// kept: SQLite's temporary database, whose file it deletes itself, with a
// bounded page cache in the process, or, where no temporary file can be
// made or written, an in-memory one (a line on standard error says so).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vault/vault.h"

namespace velmor {

struct SearchHit {
  std::string rel_path, title, snippet;
};

// One query token as an FTS5 term: its double quotes removed, quoted as a
// phrase, with a prefix match on its last word ("ação" gives "\"ação\"*").
std::string quote_fts_term(std::string_view token);

// The match expression of a whole query: its White_Space-separated tokens
// quoted and joined by spaces, so every token is required. Empty when the
// query holds no token.
std::string build_match_expression(std::string_view query);

// Not thread-safe: callers serialise every call (SQLite's own connection
// mutex is off).
class SearchIndex {
 public:
  struct Impl;

  static VaultResult<SearchIndex> create();

  SearchIndex(SearchIndex&&) noexcept;
  SearchIndex& operator=(SearchIndex&&) noexcept;
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;
  ~SearchIndex();

  // Reads, splits and (re)indexes one page. A page that cannot be resolved,
  // read or split keeps the row it had.
  VaultResult<Ok> index_page(const Vault& vault, std::string_view rel_path);
  // Removing a path without a row is no error; paths compare byte by byte.
  VaultResult<Ok> remove_page(std::string_view rel_path);
  // The paths that have a row, in no particular order.
  std::vector<std::string> indexed_paths() const;
  // Clears the index and indexes every markdown page of the vault; pages
  // that fail are passed over. Returns how many were indexed.
  VaultResult<uint64_t> rebuild(const Vault& vault);
  // At most 30 hits, best first. A match expression that FTS5 rejects
  // gives an empty list.
  VaultResult<std::vector<SearchHit>> search(std::string_view query);

 private:
  explicit SearchIndex(std::unique_ptr<Impl> impl);
  friend struct SearchIndexInspector;  // tests look at the rows themselves

  std::unique_ptr<Impl> impl_;
};

}  // namespace velmor
