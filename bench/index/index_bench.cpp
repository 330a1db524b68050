// Measures the search index against the machine's floor and against the
// plain statement-by-statement index, on generated vaults:
//   rebuild (floor: reading every page file plus inserting the same rows in
//   one transaction with one prepared statement), re-indexing and removing
//   one page, and search latency against raw FTS5 running the same
//   statement. Prints markdown tables.
//
//   Then queries over a vault that holds huge pages beside ordinary ones (a
//   page of 469 KiB holding one word 32,000 times, prose pages of the sizes
//   --huge-mb gives).
//
//   With --vault DIR, only an existing vault (generated with the same seed,
//   read and never written): the rebuild's wall and CPU time, the memory
//   the index holds afterwards (the process's resident and anonymous memory,
//   SQLite's own allocations, the size of each of the table's parts) and
//   one- and two-letter queries beside common words'.
//
//   velmor_index_bench [--sizes 10000,50000] [--literal-up-to 10000]
//                      [--reps 3] [--ops 300] [--query-reps 21] [--seed 1]
//                      [--huge-mb 2,50] [--huge-reps 5] [--rebuild-only 1]
//                      [--vault DIR]
//   A size or a list of 0 leaves its part out.
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "index/literal_search_index.h"
#include "index/search_index.h"
#include "index/search_index_inspector.h"
#include "platform/file_system.h"
#include "support/vault_folder.h"
#include "vault_gen.h"

namespace velmor {
namespace {

using Clock = std::chrono::steady_clock;
using testing::IndexRow;

// Wall time in milliseconds on the steady clock, so adjustments to the system clock during a run
// do not change a measurement.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// This thread's CPU time: on a busy machine it shows the work an operation
// does without the time it waited for a core.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // Seconds and nanoseconds are joined into milliseconds: tv_sec 2 and tv_nsec 500000 give 2000.5
  // ms.
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The whole process's CPU time, every thread's, user and system.
double process_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  // Converts a timeval to milliseconds, dividing microseconds by 1e3, so tv_sec 1 and tv_usec 250
  // give 1000.25 ms.
  auto ms = [](timeval t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  // User plus system time. Unlike cpu_ms, this also counts work done on any other thread of the
  // process.
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// A field of /proc/self/status in MiB ("VmRSS", "RssAnon").
double status_mib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // A line reads like "VmRSS:   20480 kB". std::stod skips the blanks after the colon and stops
    // at " kB", so the kB count divided by 1024 gives MiB: 20480 kB is 20.0 MiB.
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024;
  }
  // A field that is not found, or a file that cannot be opened, reads as 0 rather than as an
  // error.
  return 0;
}

// Takes the samples by value, so sorting does not reorder the caller's vector. The index is q
// times (n - 1), rounded to the nearest: with 21 samples, q = 0.95 gives 19 (the second largest),
// q = 0.5 gives 10 (the middle) and q = 1.0 gives 20 (the maximum).
double quantile(std::vector<double> v, double q) {
  // An empty sample set reports 0 instead of indexing an empty vector.
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}
// With an even count this picks the upper of the two middle values instead of their mean. For 4
// samples, 0.5 × 3 + 0.5 = 2, which is the third sorted value.
double median(const std::vector<double>& v) { return quantile(v, 0.5); }

// Every failure in the benchmark ends here: one line on stderr, then exit status 1.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "index bench: %s\n", what.c_str());
  std::exit(1);
}

// Unwraps a VaultResult and turns any error into die, labelled with what and the error's display
// text, so callers can use the value directly.
template <class T>
T must(VaultResult<T> r, const char* what) {
  if (!r) die(std::string(what) + ": " + r.error().display());
  return std::move(r).value();
}

// Splits on commas and keeps only positive numbers, so "0" yields an empty list and leaves its
// part out: "10000,0,500" gives {10000, 500}. When no comma is left, comma - at is huge and substr
// takes the rest of the string.
std::vector<size_t> parse_list(const std::string& value) {
  std::vector<size_t> out;
  for (size_t at = 0; at < value.size();) {
    size_t comma = value.find(',', at);
    size_t n = std::stoul(value.substr(at, comma - at));
    if (n > 0) out.push_back(n);
    // After the last piece, at jumps to the end to stop the loop. A trailing comma also ends it:
    // in "5,", at becomes 2, which equals the size.
    at = comma == std::string::npos ? value.size() : comma + 1;
  }
  return out;
}

// Defaults for every flag. parse overwrites only the fields whose flags are given.
struct Options {
  // Page counts of the generated vaults. Each entry gets one run_size, in order.
  std::vector<size_t> sizes = {10000, 50000};
  // Megabytes of prose for each huge page in run_huge. An empty list adds no prose pages, but the
  // repeated-word page is still written.
  std::vector<size_t> huge_mb = {2, 50};
  int huge_reps = 5;
  bool rebuild_only = false;
  // The statement-by-statement index is only built when a vault has at most this many pages.
  size_t literal_up_to = 10000;
  int reps = 3;
  // Number of timed re-index operations, and separately of timed removals, for each vault size.
  size_t ops = 300;
  int query_reps = 21;
  uint64_t seed = 1;
  // Empty unless --vault is given. When set, main runs only run_existing on that folder.
  std::string vault;
};

Options parse(int argc, char** argv) {
  Options o;
  // Flags come as key-value pairs. The loop steps by two and stops when a key has no value after
  // it, so a lone trailing flag is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--sizes") {
      o.sizes = parse_list(value);
    } else if (key == "--huge-mb") {
      o.huge_mb = parse_list(value);
    } else if (key == "--huge-reps") {
      o.huge_reps = std::stoi(value);
    } else if (key == "--rebuild-only") {
      // Any value other than exactly "0" turns this on.
      o.rebuild_only = value != "0";
    } else if (key == "--literal-up-to") {
      o.literal_up_to = std::stoul(value);
    } else if (key == "--reps") {
      o.reps = std::stoi(value);
    } else if (key == "--ops") {
      o.ops = std::stoul(value);
    } else if (key == "--query-reps") {
      o.query_reps = std::stoi(value);
    } else if (key == "--vault") {
      o.vault = value;
    } else if (key == "--seed") {
      o.seed = std::stoull(value);
    } else {
      // An unrecognised key ends the run instead of being skipped.
      die("unknown option " + key);
    }
  }
  return o;
}

sqlite3* open_floor_db() {
  sqlite3* db = nullptr;
  // An in-memory database, so the floor pays no disk cost for the database itself. NOMUTEX drops
  // SQLite's per-connection mutex, since one thread uses the connection.
  sqlite3_open_v2(
      ":memory:", &db,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  // rel_path is stored but not tokenized. The unicode61 tokenizer with remove_diacritics 2 folds
  // accents, so "reuniao" matches "Reunião".
  if (sqlite3_exec(db,
                   "CREATE VIRTUAL TABLE notes USING fts5(\n"
                   "  rel_path UNINDEXED, title, body,\n"
                   "  tokenize='unicode61 remove_diacritics 2'\n"
                   ");",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    die(sqlite3_errmsg(db));
  }
  return db;
}

// The floor: read every page file and insert the rows the index ends up
// with, in one transaction through one prepared statement.
double floor_ms(const Vault& vault, const std::vector<IndexRow>& rows) {
  // A new empty database on every call, so each rep inserts into an empty table, as a rebuild
  // starts from nothing.
  sqlite3* db = open_floor_db();
  size_t bytes = 0;
  auto start = Clock::now();
  // One transaction around all inserts, so SQLite commits once rather than once per row.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO notes (rel_path, title, body) VALUES (?1, ?2, ?3)", -1,
                     &insert, nullptr);
  for (const auto& row : rows) {
    // The file is read only so that its I/O cost is paid. What gets inserted is the row dumped
    // from the real index, so both sides end with the same table contents.
    auto text = platform::read_text_file(vault.root / row.rel_path);
    if (text) bytes += text->size();
    // SQLITE_STATIC makes SQLite use the caller's buffers without copying. The row outlives the
    // step that follows, and the next bind replaces these.
    sqlite3_bind_text64(insert, 1, row.rel_path.data(), row.rel_path.size(), SQLITE_STATIC,
                        SQLITE_UTF8);
    sqlite3_bind_text64(insert, 2, row.title.data(), row.title.size(), SQLITE_STATIC, SQLITE_UTF8);
    sqlite3_bind_text64(insert, 3, row.body.data(), row.body.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (sqlite3_step(insert) != SQLITE_DONE) die(sqlite3_errmsg(db));
    // Resetting lets the same prepared statement run again for the next row instead of being
    // prepared per insert.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  // The clock stops after COMMIT, so the commit's work is counted, but before the connection is
  // closed.
  double ms = ms_since(start);
  sqlite3_close(db);
  // Zero bytes read means no row path resolved under the vault root, so the floor would have
  // measured no file reading.
  if (bytes == 0) die("floor read nothing");
  return ms;
}

// category groups queries for the per-kind summary table. text is the query as typed into search.
struct Query {
  std::string category, text;
};

// Words are picked by their position in gen.words(), and the labels treat low positions as common
// and high ones as rare. Position 15000 requires the list to hold at least 15,001 words.
std::vector<Query> short_prefix_mix(const std::vector<std::string>& words) {
  std::vector<Query> q;
  for (const char* letter : {"a", "c", "p", "m"}) q.push_back({"one letter", letter});
  for (const char* two : {"ba", "de", "ma", "co"}) q.push_back({"two letters", two});
  for (size_t r : {0, 1, 3, 8}) q.push_back({"common word", words[r]});
  for (size_t r : {12000, 15000}) q.push_back({"rare word", words[r]});
  return q;
}

// Adds rare words up to position 19990 and multi-word queries. The last query pairs a two-letter
// prefix of one word with a whole word.
std::vector<Query> query_mix(const std::vector<std::string>& words) {
  std::vector<Query> q;
  for (const char* letter : {"a", "c", "p", "m"}) q.push_back({"one letter", letter});
  for (size_t r : {0, 1, 3, 8}) q.push_back({"common word", words[r]});
  for (size_t r : {12000, 15000, 18000, 19990}) q.push_back({"rare word", words[r]});
  q.push_back({"multi-word", words[0] + " " + words[3]});
  q.push_back({"multi-word", words[2] + " " + words[40] + " " + words[150]});
  q.push_back({"multi-word", words[25] + " " + words[600]});
  q.push_back({"multi-word", words[5].substr(0, 2) + " " + words[300]});
  return q;
}

// Raw FTS5: the same statement, prepared once, on the index's own connection.
double raw_search_ms(sqlite3* db, sqlite3_stmt* stmt, const std::string& expr, size_t& hits) {
  // expr was built by build_match_expression before this call, so the raw timing excludes building
  // the expression.
  auto start = Clock::now();
  sqlite3_bind_text64(stmt, 1, expr.data(), expr.size(), SQLITE_STATIC, SQLITE_UTF8);
  hits = 0;
  size_t sink = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    for (int c = 0; c < 3; ++c) {
      // Fetches every column's text, as a caller showing results would, so the snippet is actually
      // produced. sink accumulates lengths so that these reads have a use.
      sink += sqlite3_column_bytes(stmt, c) + (sqlite3_column_text(stmt, c) != nullptr);
    }
    ++hits;
  }
  // The reset is timed as part of the raw run, and it makes the statement ready to be bound again
  // on the next call.
  sqlite3_reset(stmt);
  double ms = ms_since(start);
  // Rows returned without any column data mean a step did not produce its columns.
  if (sink == 0 && hits != 0) die(sqlite3_errmsg(db));
  return ms;
}

// Covers one vault size end to end: generate, rebuild reps against the floor, single-page
// operations, then the query comparison. One generator drives every random pick, so the seed
// decides which pages are touched.
void run_size(const Options& o, size_t pages) {
  std::printf("\n### %zu pages\n\n", pages);
  test::VaultFolder tmp;
  bench::VaultGenerator gen(o.seed);
  auto start = Clock::now();
  auto written = gen.write_vault(tmp.vault.root, pages);
  uintmax_t bytes = 0;
  // written holds paths relative to the vault root. Their sizes add up to the vault's size on
  // disk.
  for (const auto& p : written) bytes += std::filesystem::file_size(tmp.vault.root / p);
  std::printf("Vault: %zu pages, %.1f MB, average %.0f bytes per file (generated in %.1f s).\n\n",
              written.size(), static_cast<double>(bytes) / 1e6,
              static_cast<double>(bytes) / static_cast<double>(written.size()),
              ms_since(start) / 1000);

  std::vector<double> floors, ours;
  std::vector<IndexRow> rows;
  std::optional<SearchIndex> index;
  for (int rep = 0; rep < o.reps; ++rep) {
    // The previous index is dropped before the clock starts. Two full indexes are then never held
    // at once, and freeing the old one is not timed.
    index.reset();
    start = Clock::now();
    SearchIndex fresh = must(SearchIndex::create(), "create");
    uint64_t count = must(fresh.rebuild(tmp.vault), "rebuild");
    ours.push_back(ms_since(start));
    // A count that differs from the pages written means the rebuild missed or added files, and the
    // ratios would compare different work.
    if (count != written.size()) die("rebuild count " + std::to_string(count));
    index.emplace(std::move(fresh));
    // The rows are dumped once, from the first rebuilt index, and reused by every floor rep, so
    // the floor inserts exactly the titles and bodies the index holds.
    if (rows.empty()) rows = testing::dump_rows(SearchIndexInspector::connection(*index));
    floors.push_back(floor_ms(tmp.vault, rows));
  }
  std::optional<testing::LiteralSearchIndex> literal;
  double literal_ms = 0;
  // Built and timed once, not per rep. Above literal_up_to it stays empty and the table says it
  // was not run.
  if (pages <= o.literal_up_to) {
    start = Clock::now();
    literal.emplace(must(testing::LiteralSearchIndex::create(), "literal create"));
    must(literal->rebuild(tmp.vault), "literal rebuild");
    literal_ms = ms_since(start);
  }
  double floor_med = median(floors), ours_med = median(ours);
  std::printf("| rebuild | time (median of %d) | vs floor |\n|---|---|---|\n", o.reps);
  std::printf("| floor (read files + one transaction, one prepared insert) | %.0f ms | 1.00 |\n",
              floor_med);
  // The ratio divides our median by the floor's: 1200 ms against a 400 ms floor prints 3.00.
  std::printf("| SearchIndex::rebuild | %.0f ms | %.2f |\n", ours_med, ours_med / floor_med);
  if (literal) {
    std::printf("| statement by statement (one run) | %.0f ms | %.1f |\n", literal_ms,
                literal_ms / floor_med);
  } else {
    std::printf("| statement by statement | not run at this size | |\n");
  }
  // With --rebuild-only, the size ends after the rebuild table, and main also skips run_huge.
  if (o.rebuild_only) return;

  // One page re-indexed, as the watcher does for a changed file; then
  // pages removed, as for deleted files, and finally indexed back. Each
  // timed call is one write, so FTS5's merge work falls on them as it would.
  std::vector<double> reindex, reindex_cpu, removal, removal_cpu, literal_reindex;
  std::vector<std::string> removed;
  for (size_t i = 0; i < o.ops; ++i) {
    // Pages are picked with replacement, so one page may be rewritten and re-indexed several
    // times.
    const std::string& rel = written[gen.below(written.size())];
    // The new text is written before the clock starts, so only index_page's own work is timed.
    tmp.put(rel, gen.page_text(gen.title(), 1800));
    start = Clock::now();
    double cpu = cpu_ms();
    must(index->index_page(tmp.vault, rel), "index_page");
    reindex_cpu.push_back(cpu_ms() - cpu);
    reindex.push_back(ms_since(start));
    // Only the first 30 ops also time the statement-by-statement index, and only when it was built
    // for this size.
    if (literal && i < 30) {
      start = Clock::now();
      must(literal->index_page(tmp.vault, rel), "literal index_page");
      literal_reindex.push_back(ms_since(start));
    }
  }
  for (size_t i = 0; i < o.ops; ++i) {
    // Picks can repeat, so a page may be removed again after it is already gone from the index.
    removed.push_back(written[gen.below(written.size())]);
    start = Clock::now();
    double cpu = cpu_ms();
    must(index->remove_page(removed.back()), "remove_page");
    removal_cpu.push_back(cpu_ms() - cpu);
    removal.push_back(ms_since(start));
  }
  // Every removed page is indexed back, untimed, so the search section runs over the full vault.
  for (const auto& rel : removed) must(index->index_page(tmp.vault, rel), "index_page");
  // The removal by path scans the unindexed column: time it on this index's
  // own table (the page is then indexed again, which puts the map right).
  std::vector<double> scan_removal;
  {
    // The inspector hands out the index's own connection, so the DELETE runs on its real table and
    // its real size.
    sqlite3* conn = SearchIndexInspector::connection(*index);
    sqlite3_stmt* del = nullptr;
    sqlite3_prepare_v2(conn, "DELETE FROM notes WHERE rel_path = ?1", -1, &del, nullptr);
    // Only 10 deletes are timed, against o.ops for remove_page.
    for (int i = 0; i < 10; ++i) {
      const std::string& rel = written[gen.below(written.size())];
      start = Clock::now();
      sqlite3_bind_text64(del, 1, rel.data(), rel.size(), SQLITE_STATIC, SQLITE_UTF8);
      if (sqlite3_step(del) != SQLITE_DONE) die(sqlite3_errmsg(conn));
      sqlite3_reset(del);
      scan_removal.push_back(ms_since(start));
      must(index->index_page(tmp.vault, rel), "index_page");
    }
    sqlite3_finalize(del);
  }
  // Prints the median, the p95 and the max. quantile at 1.0 is the largest sample.
  auto row = [](const char* what, const std::vector<double>& v) {
    std::printf("| %s | %.3f ms | %.3f ms | %.3f ms |\n", what, median(v), quantile(v, 0.95),
                quantile(v, 1.0));
  };
  std::printf("\n| one page (%zu ops) | median | p95 | max |\n|---|---|---|---|\n", o.ops);
  row("index_page (re-index), wall", reindex);
  row("index_page (re-index), CPU", reindex_cpu);
  row("remove_page, wall", removal);
  row("remove_page, CPU", removal_cpu);
  row("removal by path (DELETE ... WHERE rel_path = ?1, 10 ops), wall", scan_removal);
  if (!literal_reindex.empty()) {
    row("statement by statement index_page (up to 30 ops), wall", literal_reindex);
  }

  // Search against raw FTS5 on the same connection.
  sqlite3* db = SearchIndexInspector::connection(*index);
  sqlite3_stmt* raw = nullptr;
  // Prepared once on the index's connection and reset after each call. The MATCH argument is bound
  // per query.
  if (sqlite3_prepare_v2(db,
                         "SELECT rel_path, title, snippet(notes, 2, '«', '»', '…', 12)\n"
                         "  FROM notes WHERE notes MATCH ?1 ORDER BY rank LIMIT 30",
                         -1, &raw, nullptr) != SQLITE_OK) {
    die(sqlite3_errmsg(db));
  }
  std::printf("\n| query | kind | hits | ours median | raw median | ratio (median of pairs) |\n");
  std::printf("|---|---|---|---|---|---|\n");
  std::vector<std::string> categories;
  std::vector<std::vector<double>> cat_ours, cat_raw;
  double worst = 0;
  for (const auto& q : query_mix(gen.words())) {
    // The expression is built once per query, outside the reps, and the raw statement gets that
    // same text every rep.
    std::string expr = build_match_expression(q.text);
    std::vector<double> mine, theirs, ratios;
    size_t hits = 0, raw_hits = 0;
    for (int rep = 0; rep < o.query_reps; ++rep) {
      start = Clock::now();
      auto result = must(index->search(q.text), "search");
      mine.push_back(ms_since(start));
      // Only the last rep's hit counts are kept for the comparison below.
      hits = result.size();
      theirs.push_back(raw_search_ms(db, raw, expr, raw_hits));
      // With ours at 0.30 ms and raw at 0.20 ms, a pair's ratio is 1.5. The table reports the
      // median of these per-pair ratios, not the ratio of the two medians.
      ratios.push_back(mine.back() / theirs.back());
    }
    // Different hit counts end the run, since the timings would then cover different result sets.
    if (hits != raw_hits) die("hit counts differ for " + q.text);
    // Each run of ours is paired with the raw run right after it, so that
    // the machine's drift cancels out of the ratio.
    double ratio = median(ratios);
    // worst keeps the highest per-query median ratio across the mix. It is printed after the
    // summary.
    worst = std::max(worst, ratio);
    std::printf("| `%s` | %s | %zu | %.3f ms | %.3f ms | %.2f |\n", q.text.c_str(),
                q.category.c_str(), hits, median(mine), median(theirs), ratio);
    // Categories keep first-seen order. cat_ours and cat_raw are parallel to categories and
    // indexed by k.
    auto at = std::find(categories.begin(), categories.end(), q.category);
    if (at == categories.end()) {
      categories.push_back(q.category);
      cat_ours.emplace_back();
      cat_raw.emplace_back();
      at = categories.end() - 1;
    }
    size_t k = static_cast<size_t>(at - categories.begin());
    // Every rep of every query in a category is pooled before the summary's median and p95 are
    // taken.
    cat_ours[k].insert(cat_ours[k].end(), mine.begin(), mine.end());
    cat_raw[k].insert(cat_raw[k].end(), theirs.begin(), theirs.end());
  }
  sqlite3_finalize(raw);
  std::printf(
      "\n| kind | ours median | ours p95 | raw median | raw p95 |\n|---|---|---|---|---|\n");
  for (size_t k = 0; k < categories.size(); ++k) {
    std::printf("| %s | %.3f ms | %.3f ms | %.3f ms | %.3f ms |\n", categories[k].c_str(),
                median(cat_ours[k]), quantile(cat_ours[k], 0.95), median(cat_raw[k]),
                quantile(cat_raw[k], 0.95));
  }
  std::printf("\nWorst per-query ratio: %.2f\n", worst);
}

// Search over a vault holding huge pages beside 1,000 ordinary ones: FTS5's
// own snippet costs the square of a page's matches and reads its whole
// text, so these are the queries that could hold the index's lock longest.
void run_huge(const Options& o) {
  std::printf("\n### Huge pages\n\n");
  test::VaultFolder tmp;
  bench::VaultGenerator gen(o.seed);
  gen.write_vault(tmp.vault.root, 1000);
  // One word 32,000 times in 469 KiB.
  std::string repeated;
  // Every 16th word ends a line. 32,000 words of 15 bytes each is 480,000 bytes, about 469 KiB.
  for (int i = 0; i < 32000; ++i) repeated += i % 16 == 15 ? "empreendimento\n" : "empreendimento ";
  tmp.put("pages/repetida.md", repeated);
  std::printf("Vault: 1,000 ordinary pages, `pages/repetida.md` (%.0f KiB, one word 32,000 times)",
              static_cast<double>(repeated.size()) / 1024);
  for (size_t mb : o.huge_mb) {
    // mb × 1,000,000 is the requested size in bytes. The size printed is the length of the text
    // actually generated.
    std::string text = gen.page_text("Enorme " + std::to_string(mb), mb * 1000 * 1000);
    tmp.put("pages/enorme-" + std::to_string(mb) + ".md", text);
    std::printf(", `pages/enorme-%zu.md` (%.1f MB of prose)", mb,
                static_cast<double>(text.size()) / 1e6);
  }
  std::printf(".\n\n");
  auto start = Clock::now();
  SearchIndex index = must(SearchIndex::create(), "create");
  // Timed once, with create included and no reps.
  uint64_t count = must(index.rebuild(tmp.vault), "rebuild");
  std::printf("Rebuild: %.0f ms for %llu pages.\n\n", ms_since(start),
              static_cast<unsigned long long>(count));

  const auto& words = gen.words();
  std::vector<Query> queries = {
      {"repeated word", "empreendimento"},
      {"one letter", "a"},
      {"one letter", "p"},
      {"two letters", "de"},
      {"common word", words[0]},
      {"common word", words[3]},
      {"rare word", words[15000]},
      {"multi-word", words[0] + " " + words[3]},
      {"multi-word", words[2] + " " + words[40] + " " + words[150]},
  };
  std::printf("| query | kind | hits | median | max | huge pages among the hits |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const auto& q : queries) {
    std::vector<double> times;
    size_t hits = 0, huge_hits = 0;
    for (int rep = 0; rep < o.huge_reps; ++rep) {
      start = Clock::now();
      auto result = must(index.search(q.text), "search");
      times.push_back(ms_since(start));
      hits = result.size();
      // Reset on every rep, so the count printed is the last rep's.
      huge_hits = 0;
      for (const auto& hit : result) {
        // A hit counts as huge by its path: the enorme- prose pages and the repeated-word page.
        if (hit.rel_path.starts_with("pages/enorme-") || hit.rel_path == "pages/repetida.md")
          ++huge_hits;
      }
    }
    std::printf("| `%s` | %s | %zu | %.1f ms | %.1f ms | %zu |\n", q.text.c_str(),
                q.category.c_str(), hits, median(times), quantile(times, 1.0), huge_hits);
  }
}

// An existing vault: rebuild time, the memory the index holds, and short
// prefixes beside common words.
void run_existing(const Options& o, const std::filesystem::path& root) {
  std::printf("\n### Vault %s\n\n", root.c_str());
  Vault vault{root};
  // Read before any index exists, so the figures printed afterwards show what the index and SQLite
  // added.
  const double rss_before = status_mib("VmRSS"), anon_before = status_mib("RssAnon");
  std::vector<double> wall, cpu;
  std::optional<SearchIndex> index;
  uint64_t count = 0;
  for (int rep = 0; rep < o.reps; ++rep) {
    // Each rep drops the previous index first. After the loop, only the last rebuild's index is
    // alive for the memory figures.
    index.reset();
    auto start = Clock::now();
    // Process CPU rather than thread CPU, so work the rebuild does on any other thread is counted
    // too.
    double cpu_start = process_cpu_ms();
    SearchIndex fresh = must(SearchIndex::create(), "create");
    count = must(fresh.rebuild(vault), "rebuild");
    wall.push_back(ms_since(start));
    cpu.push_back(process_cpu_ms() - cpu_start);
    index.emplace(std::move(fresh));
  }
  std::printf("| rebuild of %llu pages (median of %d) | wall | process CPU |\n|---|---|---|\n",
              static_cast<unsigned long long>(count), o.reps);
  std::printf("| SearchIndex::create + rebuild | %.0f ms | %.0f ms |\n\n", median(wall),
              median(cpu));

  sqlite3* db = SearchIndexInspector::connection(*index);
  std::printf("| memory after the rebuild | MiB |\n|---|---|\n");
  std::printf("| VmRSS (before the first index: %.1f) | %.1f |\n", rss_before, status_mib("VmRSS"));
  std::printf("| RssAnon (before the first index: %.1f) | %.1f |\n", anon_before,
              status_mib("RssAnon"));
  // sqlite3_memory_highwater(0) reads the peak without resetting it. Both values are bytes,
  // divided by 1 << 20 (1,048,576) to give MiB.
  std::printf("| sqlite3_memory_used (high water %.1f) | %.1f |\n",
              static_cast<double>(sqlite3_memory_highwater(0)) / (1 << 20),
              static_cast<double>(sqlite3_memory_used()) / (1 << 20));
  sqlite3_stmt* stat = nullptr;
  // dbstat is SQLite's virtual table of storage pages per table and index. If the library lacks
  // it, the prepare fails and this table is skipped.
  if (sqlite3_prepare_v2(db,
                         "SELECT name, count(*), sum(pgsize) FROM dbstat GROUP BY name "
                         "ORDER BY 3 DESC",
                         -1, &stat, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stat) == SQLITE_ROW) {
      std::printf("| table %s (%lld pages) | %.1f |\n", sqlite3_column_text(stat, 0),
                  sqlite3_column_int64(stat, 1),
                  static_cast<double>(sqlite3_column_int64(stat, 2)) / (1 << 20));
    }
  }
  // sqlite3_finalize on a null statement does nothing, so this also runs when the prepare failed.
  sqlite3_finalize(stat);

  // A generator with the same seed gives the word list the vault was written from, so common and
  // rare words keep their meaning.
  bench::VaultGenerator gen(o.seed);
  std::printf("\n| query | kind | hits | median | p95 |\n|---|---|---|---|---|\n");
  std::vector<std::string> categories;
  std::vector<std::vector<double>> per_category;
  for (const auto& q : short_prefix_mix(gen.words())) {
    std::vector<double> times;
    size_t hits = 0;
    for (int rep = 0; rep < o.query_reps; ++rep) {
      auto start = Clock::now();
      hits = must(index->search(q.text), "search").size();
      times.push_back(ms_since(start));
    }
    std::printf("| `%s` | %s | %zu | %.2f ms | %.2f ms |\n", q.text.c_str(), q.category.c_str(),
                hits, median(times), quantile(times, 0.95));
    auto at = std::find(categories.begin(), categories.end(), q.category);
    if (at == categories.end()) {
      categories.push_back(q.category);
      per_category.emplace_back();
      at = categories.end() - 1;
    }
    auto& all = per_category[static_cast<size_t>(at - categories.begin())];
    all.insert(all.end(), times.begin(), times.end());
  }
  std::printf("\n| kind | median | p95 |\n|---|---|---|\n");
  for (size_t k = 0; k < categories.size(); ++k) {
    std::printf("| %s | %.2f ms | %.2f ms |\n", categories[k].c_str(), median(per_category[k]),
                quantile(per_category[k], 0.95));
  }
  // The category indices follow short_prefix_mix's first-seen order: 0 is one letter, 1 is two
  // letters, 2 is common word. Medians of 6 ms and 0.5 ms print 12.00.
  std::printf("\nOne letter / common word, medians: %.2f; two letters / common word: %.2f\n",
              median(per_category[0]) / median(per_category[2]),
              median(per_category[1]) / median(per_category[2]));
}

}  // namespace
}  // namespace velmor

int main(int argc, char** argv) {
  // Line by line, so that a run cut short still shows how far it got.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  auto options = velmor::parse(argc, argv);
  std::printf("SQLite %s\n", sqlite3_libversion());
  // --vault runs only the existing-vault section. Otherwise each size runs in order, then the
  // huge-page section unless --rebuild-only is set.
  if (!options.vault.empty()) {
    velmor::run_existing(options, options.vault);
    return 0;
  }
  for (size_t pages : options.sizes) velmor::run_size(options, pages);
  if (!options.rebuild_only) velmor::run_huge(options);
  return 0;
}
