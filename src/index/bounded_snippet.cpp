// The snippet of a hit whose page is too large for FTS5's own snippet().
//
// snippet() scores a window at every phrase instance of the row by walking
// all of the row's instances again, and tokenizes the whole column twice:
// a word held 30,000 times in one page costs seconds, a page of 50 MB
// minutes, all under the index's lock. bounded_snippet(notes, column, open,
// close, ellipsis, tokens) takes the same arguments. For a row within budget
// it gives NULL, so that the caller falls back to snippet() and ordinary
// pages keep FTS5's fragment exactly. For a larger row it chooses the window
// by snippet()'s own rules, but only among the instances within the column's
// first SNIPPET_SCAN_TOKENS tokens, and tokenizes no further than those (a
// large row's from the head of its body kept in memory): when every instance
// lies there, the fragment is snippet()'s own. Without an instance there (the
// match lies in the title or further on) the fragment is the column's first
// words without markers, as snippet() gives for a title-only match.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "index/private/search_index_impl.h"

namespace velmor {
namespace {

constexpr int MAX_SNIPPET_TOKENS = 64;

struct Instance {
  int phrase, offset, size;
};

// The byte offsets of a column's first tokens, and which of them begin a
// sentence by FTS5's rule: the first token, and every token after white
// space that follows a "." or ":".
struct TokenScan {
  const char* text = nullptr;
  size_t limit = 0;
  std::vector<std::pair<int, int>> offsets;  // [start, end) of each token
  std::vector<int> sentence_starts;

  static int on_token(void* self, int flags, const char*, int, int start, int end) {
    auto& scan = *static_cast<TokenScan*>(self);
    if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
    const int pos = static_cast<int>(scan.offsets.size());
    if (pos == 0) {
      scan.sentence_starts.push_back(0);
    } else {
      int i = start - 1;
      while (i >= 0 && (scan.text[i] == ' ' || scan.text[i] == '\t' || scan.text[i] == '\n' ||
                        scan.text[i] == '\r'))
        --i;
      if (i != start - 1 && i >= 0 && (scan.text[i] == '.' || scan.text[i] == ':'))
        scan.sentence_starts.push_back(pos);
    }
    scan.offsets.emplace_back(start, end);
    // Stops the tokenizer once the window can reach no further.
    return scan.offsets.size() >= scan.limit ? SQLITE_DONE : SQLITE_OK;
  }
};

std::string value_text(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return text != nullptr ? std::string(text) : std::string();
}

void bounded_snippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                     sqlite3_value** argv) {
  if (argc != 5) {
    sqlite3_result_error(ctx, "wrong number of arguments to function bounded_snippet()", -1);
    return;
  }
  const int column = sqlite3_value_int(argv[0]);
  const int tokens = std::clamp(sqlite3_value_int(argv[4]), 1, MAX_SNIPPET_TOKENS);
  int instance_count = 0, column_tokens = 0;
  int rc = api->xInstCount(fts, &instance_count);
  if (rc == SQLITE_OK) rc = api->xColumnSize(fts, column, &column_tokens);
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  auto* impl = static_cast<SearchIndex::Impl*>(api->xUserData(fts));
  sqlite3_int64 rowid = api->xRowid(fts);
  auto large = impl->large_rows.find(rowid);
  if (large == impl->large_rows.end() && instance_count <= EXACT_SNIPPET_MAX_INSTANCES &&
      column_tokens <= EXACT_SNIPPET_MAX_TOKENS) {
    sqlite3_result_null(ctx);
    return;
  }

  // The column's first tokens; a large row's from the head kept of it.
  TokenScan scan;
  scan.limit = static_cast<size_t>(SNIPPET_SCAN_TOKENS) + static_cast<size_t>(tokens);
  int text_bytes = 0;
  const bool whole_text = large == impl->large_rows.end() || column != 2;
  if (whole_text) {
    rc = api->xColumnText(fts, column, &scan.text, &text_bytes);
  } else {
    scan.text = large->second.body_head.data();
    text_bytes = static_cast<int>(large->second.body_head.size());
  }
  if (rc == SQLITE_OK && scan.text != nullptr) {
    rc = api->xTokenize(fts, scan.text, text_bytes, &scan, &TokenScan::on_token);
    if (rc == SQLITE_DONE) rc = SQLITE_OK;
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  const int scanned = static_cast<int>(scan.offsets.size());

  std::vector<Instance> found;
  const int reach = std::min(SNIPPET_SCAN_TOKENS, scanned);
  for (int i = 0; i < instance_count; ++i) {
    int phrase = 0, col = 0, offset = 0;
    if ((rc = api->xInst(fts, i, &phrase, &col, &offset)) != SQLITE_OK) {
      sqlite3_result_error_code(ctx, rc);
      return;
    }
    if (col == column && offset < reach)
      found.push_back({phrase, offset, api->xPhraseSize(fts, phrase)});
  }
  std::sort(found.begin(), found.end(), [](const Instance& a, const Instance& b) {
    return a.offset != b.offset ? a.offset < b.offset : a.phrase < b.phrase;
  });

  // The window as snippet() chooses it: at each instance, the window
  // centred on the instances it holds, then the window at the start of the
  // instance's sentence with a bonus; the earliest wins a tie.
  std::vector<unsigned char> seen(static_cast<size_t>(std::max(api->xPhraseCount(fts), 1)));
  auto score_at = [&](int64_t begin, int64_t* adjusted) {
    std::fill(seen.begin(), seen.end(), 0);
    const int64_t end = begin + tokens;
    auto j = std::lower_bound(found.begin(), found.end(), begin,
                              [](const Instance& inst, int64_t at) { return inst.offset < at; });
    int score = 0;
    int64_t first = -1, last = 0;
    for (; j != found.end() && j->offset < end; ++j) {
      auto& was_seen = seen[static_cast<size_t>(j->phrase) % seen.size()];
      score += was_seen ? 1 : 1000;
      was_seen = 1;
      if (first < 0) first = j->offset;
      last = static_cast<int64_t>(j->offset) + j->size;
    }
    if (adjusted) {
      int64_t start = first - (tokens - (last - first)) / 2;
      if (start + tokens > column_tokens) start = column_tokens - tokens;
      *adjusted = std::max<int64_t>(start, 0);
    }
    return score;
  };
  int best_score = 0;
  int64_t best_start = 0;
  const auto& starts = scan.sentence_starts;
  for (const Instance& inst : found) {
    int64_t adjusted = 0;
    if (int score = score_at(inst.offset, &adjusted); score > best_score) {
      best_score = score;
      best_start = adjusted;
    }
    if (starts.empty() || column_tokens <= tokens) continue;
    auto after = std::upper_bound(starts.begin(), starts.end(), inst.offset);
    const int sentence = after == starts.begin() ? starts.front() : *(after - 1);
    if (sentence >= inst.offset) continue;
    int score = score_at(sentence, nullptr) + (sentence == 0 ? 120 : 100);
    if (score > best_score) {
      best_score = score;
      best_start = sentence;
    }
  }

  // The window's text, with the marks around each run of overlapping
  // instances.
  const int first = static_cast<int>(best_start);
  const int last = first + tokens - 1;
  std::vector<std::pair<int, int>> spans;  // [start, end] token positions
  for (const Instance& inst : found) {
    int start = inst.offset, end = inst.offset + std::max(inst.size, 1) - 1;
    if (end < first || start > last) continue;
    if (!spans.empty() && start <= spans.back().second) {
      spans.back().second = std::max(spans.back().second, end);
    } else {
      spans.emplace_back(start, end);
    }
  }
  const std::string open_mark = value_text(argv[1]), close_mark = value_text(argv[2]);
  const std::string ellipsis = value_text(argv[3]);
  std::string out = first > 0 ? ellipsis : std::string();
  int copied = 0;
  auto copy_to = [&](int offset) {
    if (offset > copied) out.append(scan.text + copied, static_cast<size_t>(offset - copied));
    copied = std::max(copied, offset);
  };
  size_t span = 0;
  bool open = false;
  for (int pos = first; pos <= last && pos < scanned; ++pos) {
    auto [start, end] = scan.offsets[static_cast<size_t>(pos)];
    if (pos == first && first > 0) copied = start;
    while (span < spans.size() && spans[span].second < pos) ++span;
    const bool in_span = span < spans.size() && spans[span].first <= pos;
    if (in_span && !open) {
      copy_to(start);
      out += open_mark;
      open = true;
    }
    copy_to(end);
    if (open && (pos == last || pos == scanned - 1 || pos == spans[span].second)) {
      out += close_mark;
      open = false;
    }
  }
  if (last >= column_tokens - 1 || (whole_text && last >= scanned)) {
    if (scan.text != nullptr) copy_to(text_bytes);
  } else {
    out += ellipsis;
  }
  sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// large_row(rowid): whether the row is one of the large rows.
void large_row(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const auto* impl = static_cast<const SearchIndex::Impl*>(sqlite3_user_data(ctx));
  sqlite3_result_int(ctx, impl->large_rows.count(sqlite3_value_int64(argv[0])) ? 1 : 0);
}

}  // namespace

std::string large_body_head(std::string_view body) {
  if (body.size() <= LARGE_BODY_HEAD_BYTES) return std::string(body);
  std::string_view head = body.substr(0, LARGE_BODY_HEAD_BYTES);
  size_t cut = head.find_last_of(" \t\n\r");
  if (cut != std::string_view::npos) head = head.substr(0, cut + 1);
  return std::string(head);
}

bool register_search_functions(sqlite3* db, SearchIndex::Impl* impl) {
  if (sqlite3_create_function_v2(db, "large_row", 1, SQLITE_UTF8, impl, &large_row, nullptr,
                                 nullptr, nullptr) != SQLITE_OK) {
    return false;
  }
  fts5_api* fts = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return false;
  }
  sqlite3_bind_pointer(stmt, 1, &fts, "fts5_api_ptr", nullptr);
  sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return fts != nullptr &&
         fts->xCreateFunction(fts, "bounded_snippet", impl, &bounded_snippet, nullptr) == SQLITE_OK;
}

}  // namespace velmor
