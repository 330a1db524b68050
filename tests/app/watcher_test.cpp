#include "app/watcher.h"

#include <gtest/gtest.h>

#include <thread>

#include "app_shell_fixture.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using platform::Channel;
using platform::FsEvent;
using platform::WatchBatch;
using platform::WatchResult;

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
  batch.push_back(FsEvent{"/elsewhere/pages/x.md", FsEvent::Kind::Any});
  batch.push_back(FsEvent{"/v", FsEvent::Kind::Any});
  std::vector<std::string> updated;
  auto pages = changed_pages(vault, batch, [&](const std::string& rel, const fs::path& path) {
    EXPECT_EQ(path, fs::path("/v") / rel);
    updated.push_back(rel);
    return true;
  });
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

class WatchLoopTest : public ::testing::Test {
 protected:
  // Runs the loop on its own thread over batches this test sends itself.
  void start() {
    auto [tx, rx] = Channel<WatchResult>::make();
    tx_.emplace(std::move(tx));
    thread_ = std::thread(watch_vault_loop, nullptr, std::move(rx), app_.handle(), app_.root);
  }
  void TearDown() override {
    tx_.reset();
    if (thread_.joinable()) thread_.join();
  }
  std::vector<SearchHit> search(const char* q) {
    auto lock = app_.index().lock();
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
    ASSERT_TRUE(lock->index_page(Vault{app_.root}, "pages/old.md").ok());
  }
  fs::remove(app_.root / "pages/old.md");
  start();
  tx_->send(batch_of(app_.root, {"pages/ideas.md", "pages/old.md", "pages/_hidden.md"}));
  tx_->send(batch_of(app_.root, {"databases/x/_schema.yaml"}));  // nothing to send
  tx_->send(platform::WatchResult(err(std::string("watch failed"))));
  thread_.join();  // the error ends the loop although a sender is left

  auto events = app_.log.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "vault-changed");
  EXPECT_EQ(events[0].second, R"(["pages/ideas.md","pages/old.md"])");
  ASSERT_EQ(search("zebra").size(), 1u);
  EXPECT_TRUE(search("girafa").empty());
}

TEST_F(WatchLoopTest, APoisonedIndexLockStopsTheThread) {
  test::write_file(app_.root / "pages/a.md", "abelha\n");
  app_.index().poison_for_test();
  start();
  testing::internal::CaptureStderr();
  tx_->send(batch_of(app_.root, {"pages/a.md"}));
  thread_.join();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("envenenado"), std::string::npos);
  EXPECT_TRUE(app_.log.events().empty());
}

TEST_F(WatchLoopTest, ARelativeVaultFolderStillMatchesAbsoluteEvents) {
  test::write_file(app_.root / "pages/rel.md", "coruja\n");
  auto [tx, rx] = Channel<WatchResult>::make();
  fs::path cwd = fs::current_path();
  fs::current_path(app_.root.parent_path());
  thread_ =
      std::thread(watch_vault_loop, nullptr, std::move(rx), app_.handle(), app_.root.filename());
  tx.send(batch_of(app_.root, {"pages/rel.md"}));
  { auto gone = std::move(tx); }
  thread_.join();
  fs::current_path(cwd);
  auto events = app_.log.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, R"(["pages/rel.md"])");
}

TEST(SetupWatcherDeathTest, AVaultThatCannotBeWatchedEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::AppShell app;
  EXPECT_EXIT(setup_watcher(app.handle(), app.root / "missing"), ::testing::ExitedWithCode(101),
              "^observar vault: .*missing");
}

}  // namespace
}  // namespace velmor
