#include "index/search_index.h"

#include <fmt/format.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "index/private/search_index_impl.h"
#include "util/text.h"

namespace velmor {
namespace {

constexpr int OPEN_FLAGS =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

constexpr const char* CREATE_SQL =
    "CREATE VIRTUAL TABLE notes USING fts5(\n"
    "  rel_path UNINDEXED, title, body,\n"
    "  tokenize='unicode61 remove_diacritics 2',\n"
    "  prefix='1 2'\n"
    ");";
// The prefix index triples the terms a page adds to FTS5's pending buffer;
// a buffer of 8 MiB instead of 1 MiB keeps the rebuild's segment flushes
// and merges as few as they were without it. Changes no row or result.
constexpr const char* HASH_SIZE_SQL =
    "INSERT INTO notes (notes, rank) VALUES ('hashsize', 8388608)";
// A temporary database's settings, before its first page is written: a page
// cache of 16 MiB (the process's share of the index, at any vault size;
// beyond about 8 MiB a larger one made no query measurably faster) and no
// memory mapping of its file, which would bring the pages back into the
// process.
constexpr const char* TEMPORARY_FILE_SQL = "PRAGMA cache_size = -16384; PRAGMA mmap_size = 0;";
constexpr const char* INSERT_SQL = "INSERT INTO notes (rel_path, title, body) VALUES (?1, ?2, ?3)";
constexpr const char* DELETE_ROWID_SQL = "DELETE FROM notes WHERE rowid = ?1";
constexpr const char* CLEAR_SQL = "DELETE FROM notes";
// bounded_snippet answers NULL for every page whose snippet costs little,
// and coalesce then asks FTS5's own snippet. A large row's path and title
// come from memory instead (column 0 is then NULL): reading either column
// would load its whole body. CASE and coalesce evaluate lazily.
constexpr size_t MAX_HITS = 30;
const std::string SEARCH_SQL = fmt::format(
    "SELECT CASE WHEN large_row(rowid) THEN NULL ELSE rel_path END,\n"
    "       CASE WHEN large_row(rowid) THEN NULL ELSE title END,\n"
    "       coalesce(bounded_snippet(notes, 2, '«', '»', '…', 12),\n"
    "                snippet(notes, 2, '«', '»', '…', 12)),\n"
    "       rowid\n"
    "  FROM notes WHERE notes MATCH ?1 ORDER BY rank LIMIT {}",
    MAX_HITS);
constexpr const char* RELOAD_SQL = "SELECT rowid, rel_path, title, body FROM notes";

// Resets a cached statement and drops its bindings when the scope ends, so
// that it never pins the bound texts or holds a read open between calls.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* stmt) : stmt_(stmt) {}
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  ~StatementUse() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  sqlite3_stmt* stmt_;
};

IndexResult<sqlite3_stmt*> prepared(sqlite3* db, StatementPtr& slot, const char* sql) {
  if (!slot) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return err(IndexError::of(db));
    }
    slot.reset(stmt);
  }
  return slot.get();
}

IndexResult<Ok> bind_text(sqlite3* db, sqlite3_stmt* stmt, int index, std::string_view text) {
  // The texts outlive the step, so SQLite need not copy them. A null
  // pointer would bind NULL, not the empty text.
  const char* data = text.data() != nullptr ? text.data() : "";
  if (sqlite3_bind_text64(stmt, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8) !=
      SQLITE_OK) {
    return err(IndexError::of(db));
  }
  return Ok{};
}

// Runs a statement that yields no rows.
IndexResult<Ok> run(sqlite3* db, StatementPtr& slot, const char* sql) {
  VELMOR_TRY(sqlite3_stmt * stmt, prepared(db, slot, sql));
  StatementUse use(stmt);
  if (sqlite3_step(stmt) != SQLITE_DONE) return err(IndexError::of(db));
  return Ok{};
}

// A page's row as read from its file; reading it touches no database.
struct PageRow {
  std::string title, body;
};

// The page is read as the store reads it, title rule included.
VaultResult<PageRow> read_page_row(const Vault& vault, std::string_view rel_path) {
  VELMOR_TRY(auto page, vault.read_page(rel_path));
  return PageRow{std::move(page.title), std::move(page.body)};
}

// Reads and splits a rebuild's pages ahead of their inserts on a thread of
// its own, so that file reading and YAML parsing overlap SQLite's work.
// Rows come out in the order of the paths; a page that cannot be read comes
// out empty, and the rebuild passes over it.
class PageReader {
 public:
  PageReader(const Vault& vault, const std::vector<std::string>& paths)
      : vault_(vault), paths_(paths) {
    try {
      thread_ = std::thread([this] { produce(); });
    } catch (const std::system_error&) {
      // No thread to be had: next() reads each page itself.
    }
  }
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;
  ~PageReader() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // The next path's row; false after the last one.
  bool next(std::optional<PageRow>& out) {
    if (!thread_.joinable()) {
      if (taken_ == paths_.size()) return false;
      out = readable(read_page_row(vault_, paths_[taken_++]));
      return true;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !ready_.empty() || produced_ == paths_.size(); });
    if (ready_.empty()) return false;
    bool was_full = ready_.size() == AHEAD;
    out = std::move(ready_.front());
    ready_.pop_front();
    lock.unlock();
    if (was_full) changed_.notify_all();
    return true;
  }

 private:
  static constexpr size_t AHEAD = 64;

  static std::optional<PageRow> readable(VaultResult<PageRow> row) {
    if (!row) return std::nullopt;
    return std::move(row).value();
  }

  void produce() {
    for (const std::string& rel_path : paths_) {
      std::optional<PageRow> row = readable(read_page_row(vault_, rel_path));
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || ready_.size() < AHEAD; });
      if (stop_) return;
      bool was_empty = ready_.empty();
      ready_.push_back(std::move(row));
      ++produced_;
      lock.unlock();
      if (was_empty) changed_.notify_all();
    }
  }

  const Vault& vault_;
  const std::vector<std::string>& paths_;
  size_t taken_ = 0;  // without a thread only
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::optional<PageRow>> ready_;
  size_t produced_ = 0;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the rest stands
};

// Writes one row; the caller has removed any row the path had.
IndexResult<Ok> insert_row(SearchIndex::Impl& d, std::string_view rel_path, std::string_view title,
                           std::string_view body) {
  sqlite3* db = d.conn.get();
  VELMOR_TRY(sqlite3_stmt * stmt, prepared(db, d.insert, INSERT_SQL));
  StatementUse use(stmt);
  VELMOR_TRY_VOID(bind_text(db, stmt, 1, rel_path));
  VELMOR_TRY_VOID(bind_text(db, stmt, 2, title));
  VELMOR_TRY_VOID(bind_text(db, stmt, 3, body));
  if (sqlite3_step(stmt) != SQLITE_DONE) return err(IndexError::of(db));
  const int64_t rowid = sqlite3_last_insert_rowid(db);
  d.rowids.insert_or_assign(std::string(rel_path), rowid);
  if (body.size() > LARGE_BODY_BYTES)
    d.large_rows[rowid] =
        LargeRow{std::string(rel_path), std::string(title), large_body_head(body)};
  return Ok{};
}

IndexResult<Ok> remove_row(SearchIndex::Impl& d, std::string_view rel_path) {
  auto found = d.rowids.find(rel_path);
  if (found == d.rowids.end()) return Ok{};
  sqlite3* db = d.conn.get();
  VELMOR_TRY(sqlite3_stmt * stmt, prepared(db, d.delete_rowid, DELETE_ROWID_SQL));
  StatementUse use(stmt);
  if (sqlite3_bind_int64(stmt, 1, found->second) != SQLITE_OK) return err(IndexError::of(db));
  if (sqlite3_step(stmt) != SQLITE_DONE) return err(IndexError::of(db));
  d.large_rows.erase(found->second);
  d.rowids.erase(found);
  return Ok{};
}

// The page's old row out, its new row in; a failed insert leaves the page
// out until it is indexed again.
IndexResult<Ok> replace_row(SearchIndex::Impl& d, std::string_view rel_path, const PageRow& row) {
  VELMOR_TRY_VOID(remove_row(d, rel_path));
  return insert_row(d, rel_path, row.title, row.body);
}

// Makes the rowid map match the table again after SQLite rolled back a
// transaction on its own. A table that cannot be read back is emptied, so
// that map and table still agree (its pages come back at the next rebuild);
// the failure is returned either way.
IndexResult<Ok> reload_rowids(SearchIndex::Impl& d) {
  sqlite3* db = d.conn.get();
  d.rowids.clear();
  d.large_rows.clear();
  sqlite3_stmt* stmt = nullptr;
  auto unreadable = [&]() -> IndexResult<Ok> {
    IndexError why = IndexError::of(db);
    sqlite3_finalize(stmt);
    d.rowids.clear();
    d.large_rows.clear();
    if (sqlite3_get_autocommit(db)) (void)run(db, d.clear, CLEAR_SQL);
    return err(std::move(why));
  };
  if (sqlite3_prepare_v2(db, RELOAD_SQL, -1, &stmt, nullptr) != SQLITE_OK) return unreadable();
  auto text_of = [stmt](int column) {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return std::string_view(data != nullptr ? data : "",
                            static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
  };
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
    if (sqlite3_column_type(stmt, 1) == SQLITE_NULL) continue;
    const int64_t rowid = sqlite3_column_int64(stmt, 0);
    d.rowids.insert_or_assign(std::string(text_of(1)), rowid);
    if (std::string_view body = text_of(3); body.size() > LARGE_BODY_BYTES) {
      d.large_rows[rowid] =
          LargeRow{std::string(text_of(1)), std::string(text_of(2)), large_body_head(body)};
    }
  }
  if (step != SQLITE_DONE) return unreadable();
  sqlite3_finalize(stmt);
  return Ok{};
}

// Ends the open transaction, if any, and brings the map back in line.
IndexResult<Ok> roll_back(SearchIndex::Impl& d) {
  sqlite3* db = d.conn.get();
  if (!sqlite3_get_autocommit(db)) (void)run(db, d.rollback, "ROLLBACK");
  return reload_rowids(d);
}

// A commit that fails leaves the table as it was before the transaction.
IndexResult<Ok> commit(SearchIndex::Impl& d) {
  if (auto done = run(d.conn.get(), d.commit, "COMMIT"); !done) {
    auto failure = std::move(done).error();
    (void)roll_back(d);  // the commit's failure is the one to report
    return err(std::move(failure));
  }
  return Ok{};
}

// The page's old row out and its new row in, in one transaction (unless a
// rebuild's is open) so that FTS5 writes and merges one segment, not two.
// The removal stands even when the insert fails.
IndexResult<Ok> write_page(SearchIndex::Impl& d, std::string_view rel_path, const PageRow& row) {
  sqlite3* db = d.conn.get();
  const bool own_transaction = sqlite3_get_autocommit(db) != 0;
  if (own_transaction) VELMOR_TRY_VOID(run(db, d.begin, "BEGIN"));
  auto written = replace_row(d, rel_path, row);
  if (own_transaction) {
    auto committed = commit(d);
    if (written && !committed) return committed;
  }
  return written;
}

// A failure of the file under a temporary database rather than of a
// statement: it could not be made, the disk is full, or it cannot be read
// or written.
bool is_storage_failure(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_CANTOPEN || primary == SQLITE_FULL || primary == SQLITE_IOERR;
}

void report_held_in_memory(const IndexError& why) {
  fmt::print(stderr, "velmor-local: índice de busca em memória: sqlite: {}\n", why.message);
  std::fflush(stderr);
}

// Opens a transaction and clears the table in it.
IndexResult<Ok> begin_cleared(SearchIndex::Impl& d) {
  sqlite3* db = d.conn.get();
  VELMOR_TRY_VOID(run(db, d.begin, "BEGIN"));
  if (auto cleared = run(db, d.clear, CLEAR_SQL); !cleared) {
    (void)roll_back(d);
    return err(std::move(cleared).error());
  }
  d.rowids.clear();
  d.large_rows.clear();
  return Ok{};
}

// Indexes the pages inside the open transaction. Pages that cannot be read
// or split are passed over. A failure that every later write would meet
// gives up the transaction. Returns how many were indexed.
IndexResult<uint64_t> insert_pages(SearchIndex::Impl& d, const Vault& vault,
                                   const std::vector<std::string>& paths) {
  sqlite3* db = d.conn.get();
  uint64_t count = 0;
  PageReader reader(vault, paths);
  std::optional<PageRow> row;
  for (const std::string& rel_path : paths) {
    if (!reader.next(row)) break;
    if (!row) continue;  // unreadable or not valid front matter: passed over
    auto indexed = replace_row(d, rel_path, *row);
    if (indexed) {
      ++count;
    } else if (sqlite3_get_autocommit(db)) {
      // SQLite gave up the whole transaction (out of memory, for one): the
      // rows written so far are gone, so the count would be a lie.
      (void)reload_rowids(d);
      return err(std::move(indexed).error());
    } else if (is_storage_failure(indexed.error().code)) {
      (void)roll_back(d);
      return err(std::move(indexed).error());
    }
  }
  return count;
}

// Clears the table and indexes the pages, all in one transaction: FTS5 then
// writes its segments as its pending buffer fills and at the commit, not
// after every page.
IndexResult<uint64_t> refill(SearchIndex::Impl& d, const Vault& vault,
                             const std::vector<std::string>& paths) {
  VELMOR_TRY_VOID(begin_cleared(d));
  VELMOR_TRY(uint64_t count, insert_pages(d, vault, paths));
  VELMOR_TRY_VOID(commit(d));
  return count;
}

}  // namespace

bool column_text(sqlite3_stmt* stmt, int column, std::string& out) {
  if (sqlite3_column_type(stmt, column) == SQLITE_NULL) return false;
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
  if (data == nullptr) return false;
  std::string_view text(data, static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
  if (!is_valid_utf8(text)) return false;
  out.assign(text);
  return true;
}

IndexError IndexError::of(sqlite3* db) {
  return IndexError{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

IndexError::operator VaultError() const {
  return VaultError::invalid_path(fmt::format("sqlite: {}", message));
}

IndexResult<std::unique_ptr<SearchIndex::Impl>> open_index(IndexStorage storage) {
  const bool temporary = storage == IndexStorage::TemporaryFile;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(temporary ? "" : ":memory:", &raw, OPEN_FLAGS, nullptr);
  SqlitePtr conn(raw);
  if (rc != SQLITE_OK) {
    if (!conn) return err(IndexError{rc, sqlite3_errstr(rc)});
    return err(IndexError::of(conn.get()));
  }
  sqlite3* db = conn.get();
  auto exec = [db](const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  };
  auto impl = std::make_unique<SearchIndex::Impl>();
  impl->storage = storage;
  if ((temporary && !exec(TEMPORARY_FILE_SQL)) || !exec("BEGIN") || !exec(CREATE_SQL) ||
      !exec(HASH_SIZE_SQL)) {
    return err(IndexError::of(db));
  }
  // SQLite makes a temporary database's file only when it first writes a
  // page out; writing the new table's pages now makes it here.
  if (temporary) {
    if (int flushed = sqlite3_db_cacheflush(db); flushed != SQLITE_OK)
      return err(IndexError{flushed, sqlite3_errstr(flushed)});
  }
  if (!exec("COMMIT") || !register_search_functions(db, impl.get())) {
    return err(IndexError::of(db));
  }
  impl->conn = std::move(conn);
  return impl;
}

std::string quote_fts_term(std::string_view token) {
  std::string out;
  out.reserve(token.size() + 3);
  out += '"';
  for (char c : token) {
    if (c != '"') out += c;
  }
  out += "\"*";
  return out;
}

std::string build_match_expression(std::string_view query) {
  std::string expr;
  for (std::string_view token : split_ws(query)) {
    if (!expr.empty()) expr += ' ';
    expr += quote_fts_term(token);
  }
  return expr;
}

SearchIndex::SearchIndex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SearchIndex::SearchIndex(SearchIndex&&) noexcept = default;
SearchIndex& SearchIndex::operator=(SearchIndex&&) noexcept = default;
SearchIndex::~SearchIndex() = default;

VaultResult<SearchIndex> SearchIndex::create() {
  auto on_disk = open_index(IndexStorage::TemporaryFile);
  if (on_disk) return SearchIndex(std::move(on_disk).value());
  report_held_in_memory(on_disk.error());
  VELMOR_TRY(auto in_memory, open_index(IndexStorage::Memory));
  return SearchIndex(std::move(in_memory));
}

VaultResult<Ok> SearchIndex::index_page(const Vault& vault, std::string_view rel_path) {
  VELMOR_TRY(PageRow row, read_page_row(vault, rel_path));
  VELMOR_TRY_VOID(write_page(*impl_, rel_path, row));
  return Ok{};
}

VaultResult<Ok> SearchIndex::remove_page(std::string_view rel_path) {
  VELMOR_TRY_VOID(remove_row(*impl_, rel_path));
  return Ok{};
}

std::vector<std::string> SearchIndex::indexed_paths() const {
  std::vector<std::string> paths;
  paths.reserve(impl_->rowids.size());
  for (const auto& entry : impl_->rowids) paths.push_back(entry.first);
  return paths;
}

VaultResult<uint64_t> SearchIndex::rebuild(const Vault& vault) {
  // The walk only reads the vault, so it may run before the table is
  // cleared: a failure to clear is still the error reported, and a walk
  // that fails still leaves the table empty.
  auto paths = collect_markdown(vault.root, vault.root);
  if (!paths) {
    VELMOR_TRY_VOID(begin_cleared(*impl_));
    (void)commit(*impl_);  // the walk's failure is the one to report
    return err(std::move(paths).error());
  }
  auto filled = refill(*impl_, vault, *paths);
  if (!filled && impl_->storage == IndexStorage::TemporaryFile &&
      is_storage_failure(filled.error().code)) {
    // The temporary file could not take the vault (a full disk, for one):
    // the index is held in memory instead, as it would be without one.
    report_held_in_memory(filled.error());
    VELMOR_TRY(auto in_memory, open_index(IndexStorage::Memory));
    impl_ = std::move(in_memory);
    filled = refill(*impl_, vault, *paths);
  }
  VELMOR_TRY(uint64_t count, std::move(filled));
  return count;
}

VaultResult<std::vector<SearchHit>> SearchIndex::search(std::string_view query) {
  std::vector<SearchHit> hits;
  std::string expr = build_match_expression(query);
  if (expr.empty()) return hits;

  Impl& d = *impl_;
  sqlite3* db = d.conn.get();
  VELMOR_TRY(sqlite3_stmt * stmt, prepared(db, d.query, SEARCH_SQL.c_str()));
  StatementUse use(stmt);
  VELMOR_TRY_VOID(bind_text(db, stmt, 1, expr));
  hits.reserve(MAX_HITS);
  // A failing step (FTS5 rejects an expression at the first one) ends the
  // list quietly; a row that cannot be read as text is passed over.
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    SearchHit hit;
    bool readable = false;
    if (auto large = d.large_rows.find(sqlite3_column_int64(stmt, 3));
        large != d.large_rows.end() && sqlite3_column_type(stmt, 0) == SQLITE_NULL) {
      hit.rel_path = large->second.rel_path;
      hit.title = large->second.title;
      readable = is_valid_utf8(hit.rel_path) && is_valid_utf8(hit.title);
    } else {
      readable = column_text(stmt, 0, hit.rel_path) && column_text(stmt, 1, hit.title);
    }
    if (readable && column_text(stmt, 2, hit.snippet)) hits.push_back(std::move(hit));
  }
  return hits;
}

}  // namespace velmor
