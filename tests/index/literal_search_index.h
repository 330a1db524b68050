// A straightforward search index that runs each operation statement by
// statement: every statement prepared per call, autocommit, removal by
// path. The product's index must give exactly its rows and hits; tests and
// benchmarks compare the two.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index/search_index.h"

namespace velmor::testing {

struct IndexRow {
  int64_t rowid = 0;
  std::string rel_path, title, body;
  bool operator==(const IndexRow&) const = default;
};

// Every row of a connection's `notes` table, in rowid order.
std::vector<IndexRow> dump_rows(sqlite3* db);

class LiteralSearchIndex {
 public:
  static VaultResult<LiteralSearchIndex> create();
  LiteralSearchIndex(LiteralSearchIndex&& other) noexcept;
  LiteralSearchIndex& operator=(LiteralSearchIndex&&) = delete;
  LiteralSearchIndex(const LiteralSearchIndex&) = delete;
  ~LiteralSearchIndex();

  VaultResult<Ok> index_page(const Vault& vault, std::string_view rel_path);
  VaultResult<Ok> remove_page(std::string_view rel_path);
  VaultResult<uint64_t> rebuild(const Vault& vault);
  VaultResult<std::vector<SearchHit>> search(std::string_view query);

  sqlite3* connection() const { return db_; }

 private:
  explicit LiteralSearchIndex(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

}  // namespace velmor::testing
