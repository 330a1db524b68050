// The index's rowid map, cached statements, rebuild transaction, prefix
// index and bounded snippets must not change what a caller sees: the same
// rows (rowids included, since they order equal ranks), the same counts,
// errors and hits as the plain statement-by-statement index on the plain
// table, over a generated vault with edits, deletions and re-indexes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/literal_search_index.h"
#include "index/search_index.h"
#include "index/search_index_inspector.h"
#include "support/vault_folder.h"
#include "vault_gen.h"

namespace velmor {
namespace {

using test::VaultFolder;
using testing::dump_rows;
using testing::LiteralSearchIndex;

std::string describe(const VaultResult<Ok>& r) { return r ? "ok" : r.error().debug(); }

class Equivalence : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_ = gen_.write_vault(tmp_.vault.root, 240, 500);
    // Pages that fail, and names that are never indexed.
    tmp_.put("pages/broken.md", "---\ntitle: [\n---\nreunião\n");
    tmp_.put("pages/latin1.md", "reuni\xe3o\n");
    tmp_.put("pages/_oculta.md", "reunião\n");
    auto optimized = SearchIndex::create();
    auto literal = LiteralSearchIndex::create();
    ASSERT_TRUE(optimized && literal);
    optimized_.emplace(std::move(optimized).value());
    literal_.emplace(std::move(literal).value());
  }

  void expect_same_rows(const std::string& when) {
    auto rows = dump_rows(SearchIndexInspector::connection(*optimized_));
    ASSERT_EQ(rows, dump_rows(literal_->connection())) << when;
    const auto& map = SearchIndexInspector::rowids(*optimized_);
    ASSERT_EQ(map.size(), rows.size()) << when;
    for (const auto& row : rows) ASSERT_EQ(map.at(row.rel_path), row.rowid) << when;
  }

  void expect_same_hits(const std::string& when) {
    std::vector<std::string> queries = {"a", "e", "reun", "\"\"", "x y", "ção"};
    const auto& words = gen_.words();
    for (size_t rank : {0, 1, 2, 5, 9, 40, 300, 1500}) queries.push_back(words[rank]);
    queries.push_back(words.back());
    queries.push_back(words[0] + " " + words[3]);
    queries.push_back(words[1] + " " + words[7] + " " + words[30]);
    queries.push_back(words[12].substr(0, 2));
    // One and two letters are answered from the prefix index instead of
    // the terms themselves: the same hits, ranks and snippets.
    for (char letter = 'a'; letter <= 'z'; ++letter) queries.emplace_back(1, letter);
    for (const char* short_query :
         {"ç", "Á", "É", "7", "ab", "CO", "çã", "de", "re", "a b", "pr e"})
      queries.emplace_back(short_query);
    for (size_t rank : {0, 3, 17, 60, 900}) queries.push_back(words[rank].substr(0, 2));
    for (const auto& q : queries) {
      auto mine = optimized_->search(q);
      auto theirs = literal_->search(q);
      ASSERT_TRUE(mine && theirs) << q;
      ASSERT_EQ(mine->size(), theirs->size()) << when << ": " << q;
      for (size_t i = 0; i < mine->size(); ++i) {
        EXPECT_EQ((*mine)[i].rel_path, (*theirs)[i].rel_path) << when << ": " << q << " #" << i;
        EXPECT_EQ((*mine)[i].title, (*theirs)[i].title) << when << ": " << q << " #" << i;
        EXPECT_EQ((*mine)[i].snippet, (*theirs)[i].snippet) << when << ": " << q << " #" << i;
      }
    }
  }

  // Runs one operation on both indexes and checks that they agree on its outcome.
  void both(std::string_view op, std::string_view rel_path) {
    VaultResult<Ok> mine = Ok{}, theirs = Ok{};
    if (op == "index") {
      mine = optimized_->index_page(tmp_.vault, rel_path);
      theirs = literal_->index_page(tmp_.vault, rel_path);
    } else {
      mine = optimized_->remove_page(rel_path);
      theirs = literal_->remove_page(rel_path);
    }
    ASSERT_EQ(describe(mine), describe(theirs)) << op << " " << rel_path;
  }

  bench::VaultGenerator gen_{7, 3000};
  VaultFolder tmp_;
  std::vector<std::string> paths_;
  std::optional<SearchIndex> optimized_;
  std::optional<LiteralSearchIndex> literal_;
};

TEST_F(Equivalence, SameRowsAndHitsThroughEditsDeletesAndRebuilds) {
  auto mine = optimized_->rebuild(tmp_.vault);
  auto theirs = literal_->rebuild(tmp_.vault);
  ASSERT_TRUE(mine && theirs);
  EXPECT_EQ(*mine, *theirs);
  EXPECT_EQ(*mine, paths_.size());
  EXPECT_EQ(optimized_->search(gen_.words()[0])->size(), 30u);
  expect_same_rows("after rebuild");
  expect_same_hits("after rebuild");

  for (int round = 0; round < 3; ++round) {
    for (int step = 0; step < 60; ++step) {
      const std::string& rel = paths_[gen_.below(paths_.size())];
      switch (gen_.below(6)) {
        case 0:  // edited elsewhere, then re-indexed
        case 1:
          tmp_.put(rel, gen_.page_text(gen_.title(), 300 + gen_.below(600)));
          both("index", rel);
          break;
        case 2:  // re-indexed unchanged
          both("index", rel);
          break;
        case 3:  // deleted, and the watcher removes it; indexing it now fails
          tmp_.remove(rel);
          both("remove", rel);
          both("index", rel);
          break;
        case 4:  // removed twice, or never indexed
          both("remove", rel);
          both("remove", rel + ".gone");
          break;
        case 5: {  // a new page, also under a second spelling of its path
          std::string fresh =
              "pages/nova-" + std::to_string(round) + "-" + std::to_string(step) + ".md";
          tmp_.put(fresh, gen_.page_text(gen_.title(), 400));
          both("index", fresh);
          both("index", "pages/./" + fresh.substr(6));
          paths_.push_back(fresh);
          break;
        }
      }
    }
    both("index", "pages/broken.md");
    both("index", "../fora.md");
    expect_same_rows("round " + std::to_string(round));
    expect_same_hits("round " + std::to_string(round));
  }

  mine = optimized_->rebuild(tmp_.vault);
  theirs = literal_->rebuild(tmp_.vault);
  ASSERT_TRUE(mine && theirs);
  EXPECT_EQ(*mine, *theirs);
  expect_same_rows("after the second rebuild");
  expect_same_hits("after the second rebuild");
}

}  // namespace
}  // namespace velmor
