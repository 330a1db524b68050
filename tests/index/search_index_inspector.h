// Lets tests and benchmarks look at an index's connection and rowid map.
#pragma once

#include "index/private/search_index_impl.h"
#include "index/search_index.h"

namespace velmor {

struct SearchIndexInspector {
  static sqlite3* connection(SearchIndex& index) { return index.impl_->conn.get(); }
  static const auto& rowids(SearchIndex& index) { return index.impl_->rowids; }
  static IndexStorage storage(SearchIndex& index) { return index.impl_->storage; }
};

}  // namespace velmor
