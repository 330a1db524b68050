/*
 * Tests how filesystem watch batches turn into page updates and vault-changed events.
 * changed_pages filters a batch down to Markdown pages and calls the update callback for each one,
 * in order. On a Rescan event it also checks the index's paths against the disk. WatchLoopTest
 * runs watch_vault_loop on its own thread and feeds it batches through a Channel whose Sender the
 * fixture holds in tx_. The loop indexes pages, sends one vault-changed event per batch that has
 * pages, and ends on an error result or when every Sender is gone. The last tests use the real
 * watcher with a shrunken kernel queue, and the setup path that exits the program.
 */
#include "app/private/watcher.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "app_shell_fixture.h"
#include "support/inotify_queue.h"
#include "support/watch_channel.h"
#include "util/channel.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using platform::FsEvent;
using platform::WatchBatch;
using platform::WatchResult;

// One Any event per relative path joined to root; order and duplicates are kept.
WatchBatch batch_of(const fs::path& root, std::initializer_list<const char*> rels) {
  WatchBatch batch;
  for (const char* rel : rels) batch.push_back(FsEvent{root / rel, FsEvent::Kind::Any});
  return batch;
}

TEST(ChangedPages, KeepsMarkdownPagesNotNamedWithUnderscore) {
  Vault vault{"/v"};
  WatchBatch batch = batch_of("/v", {
                                        "pages/ideas.md",
                                        "databases/meetings/_schema.yaml",
                                        "databases/meetings/_template.md",
                                        "pages/_x.md",
                                        "pages/Note.MD",
                                        "pages/a.md.txt",
                                        "databases/meetings/_audio/kickoff.ogg",
                                        ".tmp-rec/r1/mic.wav",
                                        "databases/meetings/_audio/notes.md",
                                        ".tmp-rec/page.md",
                                        "pages/ideas",
                                        "top.md",
                                        "pages/ideas.md",
                                    });
  // A path outside the vault root is dropped.
  batch.push_back(FsEvent{"/elsewhere/pages/x.md", FsEvent::Kind::Any});
  // The root itself is not a page.
  batch.push_back(FsEvent{"/v", FsEvent::Kind::Any});
  std::vector<std::string> updated;
  auto pages = changed_pages(vault, batch, [&](const std::string& rel, const fs::path& path) {
    EXPECT_EQ(path, fs::path("/v") / rel);
    updated.push_back(rel);
    return true;
  });
  // Kept are paths ending in lowercase .md whose file name does not start with an underscore, in
  // batch order with duplicates. Folders such as _audio or .tmp-rec do not matter. .MD, .md.txt
  // and extensionless names are dropped.
  const std::vector<std::string> expected = {"pages/ideas.md", "databases/meetings/_audio/notes.md",
                                             ".tmp-rec/page.md", "top.md", "pages/ideas.md"};
  ASSERT_TRUE(pages);
  EXPECT_EQ(*pages, expected);
  EXPECT_EQ(updated, expected);
}

TEST(ChangedPages, StopsWhenAnUpdateFails) {
  Vault vault{"/v"};
  int calls = 0;
  auto pages = changed_pages(vault, batch_of("/v", {"a.md", "b.md"}),
                             [&](const std::string&, const fs::path&) { return ++calls < 1; });
  EXPECT_FALSE(pages);
  EXPECT_EQ(calls, 1);
}

// After lost events the index's own paths are compared with the disk:
// those gone under the rescanned folder are updated and reported, once.
TEST(ChangedPages, ARescanReportsIndexedPagesNoLongerOnDisk) {
  fs::path root = test::make_temp_dir("rescan");
  test::write_file(root / "pages/kept.md", "x");
  // What the index callback hands back; only pages/kept.md exists on disk.
  const std::vector<std::string> indexed = {
      "pages/kept.md",  "pages/gone.md",    "pages/sub/gone2.md", "databases/d/row.md",
      "pages/named.md", "pages/_hidden.md", "pagesx/gone.md",
  };
  struct Case {
    const char* rescanned;  // relative to the root
    std::vector<std::string> expected;
  };
  // First come the indexed pages missing under the rescanned folder, sorted. Then come the batch's
  // Any events, so the deleted pages/named.md appears only once. pages/_hidden.md is never
  // reported. pagesx/gone.md is outside "pages", so the prefix is matched by whole path
  // components.
  const Case cases[] = {
      {"",
       {"databases/d/row.md", "pages/gone.md", "pages/sub/gone2.md", "pagesx/gone.md",
        "pages/named.md", "pages/new.md"}},
      {"pages", {"pages/gone.md", "pages/sub/gone2.md", "pages/named.md", "pages/new.md"}},
      {"pages/sub", {"pages/sub/gone2.md", "pages/named.md", "pages/new.md"}},
  };
  for (const auto& c : cases) {
    // A fresh Vault for each case, so no state carries over between rescans.
    Vault vault{root};
    WatchBatch batch = {FsEvent{root / c.rescanned, FsEvent::Kind::Rescan},
                        FsEvent{root / "pages/named.md", FsEvent::Kind::Any},
                        FsEvent{root / "pages/new.md", FsEvent::Kind::Any}};
    std::vector<std::string> updated;
    auto pages = changed_pages(
        vault, batch,
        [&](const std::string& rel, const fs::path& path) {
          EXPECT_EQ(path, root / rel);
          updated.push_back(rel);
          return true;
        },
        [&] { return std::optional(indexed); });
    ASSERT_TRUE(pages) << c.rescanned;
    EXPECT_EQ(*pages, c.expected) << c.rescanned;
    EXPECT_EQ(updated, c.expected) << c.rescanned;
  }
  // A poisoned index lock abandons the batch.
  auto abandoned = changed_pages(
      Vault{root}, {FsEvent{root, FsEvent::Kind::Rescan}},
      [](const std::string&, const fs::path&) { return true; },
      [] { return std::optional<std::vector<std::string>>(); });
  // An empty index answer fails the whole batch, and no pages are returned.
  EXPECT_FALSE(abandoned);
  fs::remove_all(root);
}

class WatchLoopTest : public ::testing::Test {
 protected:
  // Runs the loop on its own thread over batches this test sends itself.
  void start() {
    auto [tx, rx] = Channel<WatchResult>::make();
    tx_.emplace(std::move(tx));
    // The loop gets a null watcher and reads only from rx; keeping the Sender in tx_ lets the test
    // decide when the channel closes.
    thread_ = std::thread(watch_vault_loop, nullptr, std::move(rx), app_.handle(), app_.root);
  }
  void TearDown() override {
    // Dropping the last Sender closes the channel, which ends the loop so the join returns.
    tx_.reset();
    if (thread_.joinable()) thread_.join();
  }
  std::vector<SearchHit> search(const char* q) {
    auto lock = app_.index().lock();
    // value() on a failed search throws, which fails the test.
    return lock->search(q).value();
  }

  test::AppShell app_;
  std::optional<Channel<WatchResult>::Sender> tx_;
  std::thread thread_;
};

TEST_F(WatchLoopTest, IndexesBatchPagesAndSendsOneEventPerBatch) {
  test::write_file(app_.root / "pages/ideas.md", "# Ideias\n\nzebra listrada\n");
  test::write_file(app_.root / "pages/old.md", "girafa\n");
  {
    auto lock = app_.index().lock();
    // pages/old.md is indexed and then deleted before the loop runs, so its batch entry must take
    // it out of the index.
    ASSERT_TRUE(lock->index_page(Vault{app_.root}, "pages/old.md").ok());
  }
  fs::remove(app_.root / "pages/old.md");
  start();
  tx_->send(batch_of(app_.root, {"pages/ideas.md", "pages/old.md", "pages/_hidden.md"}));
  // This batch has no pages, so no event is sent for it.
  tx_->send(batch_of(app_.root, {"databases/x/_schema.yaml"}));  // nothing to send
  tx_->send(platform::WatchResult(err(std::string("watch failed"))));
  thread_.join();  // the error ends the loop although a sender is left

  auto events = app_.log.events();
  // Three sends but one event: only the first batch had pages, and the error result sends nothing.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "vault-changed");
  // The payload is a JSON array of the batch's kept pages, in batch order.
  EXPECT_EQ(events[0].second, R"(["pages/ideas.md","pages/old.md"])");
  ASSERT_EQ(search("zebra").size(), 1u);
  EXPECT_TRUE(search("girafa").empty());
}

TEST_F(WatchLoopTest, APoisonedIndexLockStopsTheThread) {
  test::write_file(app_.root / "pages/a.md", "abelha\n");
  // The lock is poisoned before the loop starts, so its first batch hits it.
  app_.index().poison_for_test();
  start();
  testing::internal::CaptureStderr();
  tx_->send(batch_of(app_.root, {"pages/a.md"}));
  thread_.join();
  // The loop writes a message containing that word to stderr, and no event is sent.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("envenenado"), std::string::npos);
  EXPECT_TRUE(app_.log.events().empty());
}

TEST_F(WatchLoopTest, ARelativeVaultFolderStillMatchesAbsoluteEvents) {
  test::write_file(app_.root / "pages/rel.md", "coruja\n");
  auto [tx, rx] = Channel<WatchResult>::make();
  fs::path cwd = fs::current_path();
  // The working directory moves to the root's parent, so the relative root.filename() names the
  // vault while events carry absolute paths.
  fs::current_path(app_.root.parent_path());
  thread_ =
      std::thread(watch_vault_loop, nullptr, std::move(rx), app_.handle(), app_.root.filename());
  tx.send(batch_of(app_.root, {"pages/rel.md"}));
  { auto gone = std::move(tx); }
  thread_.join();
  // Restores the working directory so later tests are not affected.
  fs::current_path(cwd);
  auto events = app_.log.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, R"(["pages/rel.md"])");
}

// The real watcher with a kernel queue made tiny: pages deleted and made
// while events are dropped leave and join the index, and all are reported.
TEST_F(WatchLoopTest, PagesDeletedWhileEventsWereLostLeaveTheIndex) {
  // 40 indexed pages are deleted while 300 new pages are written.
  constexpr int GONE = 40, NEW = 300;
  {
    auto lock = app_.index().lock();
    for (int i = 0; i < GONE; ++i) {
      auto rel = "pages/velho-" + std::to_string(i) + ".md";
      test::write_file(app_.root / rel, "marmota\n");
      ASSERT_TRUE(lock->index_page(Vault{app_.root}, rel).ok());
    }
  }
  auto [tx, rx] = Channel<WatchResult>::make();
  // A copy of the Sender, kept so the test can end the loop with an error at the end.
  tx_.emplace(tx);  // to end the loop below
  test::SmallInotifyQueue queue;
  // lower(4) shrinks the kernel event queue, so the writes below overflow it.
  if (!queue.lower(4)) GTEST_SKIP() << "cannot lower the inotify queue here";
  auto w = test::watcher_into(std::move(tx), std::chrono::milliseconds(100));
  queue.restore();  // only this watcher gets the small queue
  ASSERT_TRUE(w.ok()) << w.error();
  ASSERT_TRUE((*w)->watch_recursive(app_.root).ok());
  thread_ =
      std::thread(watch_vault_loop, std::move(w).value(), std::move(rx), app_.handle(), app_.root);

  for (int i = 0; i < NEW; ++i) {
    test::write_file(app_.root / ("pages/novo-" + std::to_string(i) + ".md"), "quokka\n");
    // Deletions are interleaved with the first 40 creations.
    if (i < GONE) fs::remove(app_.root / ("pages/velho-" + std::to_string(i) + ".md"));
  }
  std::set<std::string> reported;
  auto wanted = [&] {
    for (int i = 0; i < GONE; ++i) {
      if (!reported.count("pages/velho-" + std::to_string(i) + ".md")) return false;
    }
    for (int i = 0; i < NEW; ++i) {
      if (!reported.count("pages/novo-" + std::to_string(i) + ".md")) return false;
    }
    return true;
  };
  // Polls every 50 ms for up to 20 s, rebuilding the set each time from every event logged so far.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !wanted() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reported.clear();
    for (const auto& [name, payload] : app_.log.events()) {
      for (const auto& p : nlohmann::json::parse(payload)) reported.insert(p.get<std::string>());
    }
  }
  EXPECT_TRUE(wanted()) << reported.size() << " paths reported";
  EXPECT_TRUE(search("marmota").empty());
  EXPECT_EQ(search("quokka").size(), 30u);  // the most a search returns
  // The watcher still holds a Sender, so an error result is what ends the loop.
  tx_->send(WatchResult(err(std::string("end of test"))));
  thread_.join();
}

TEST(SetupWatcherDeathTest, AVaultThatCannotBeWatchedEndsTheProgram) {
  // The threadsafe style runs the death test in a freshly started process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::AppShell app;
  // Watching a missing folder must exit with code 101 and print a line that starts with the prefix
  // and names the path.
  EXPECT_EXIT(setup_watcher(app.handle(), app.root / "missing"), ::testing::ExitedWithCode(101),
              "^observar vault: .*missing");
}

}  // namespace
}  // namespace velmor
