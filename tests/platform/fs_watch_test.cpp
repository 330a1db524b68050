/*
 * Checks the debounced recursive folder watcher at three levels: the Debouncer alone on a made-up
 * clock, the Channel that carries batches, and a real watcher over temporary folders. Each
 * WatchTest gets a fresh watcher that sends into a channel with a 100 ms quiet time. A test
 * changes files, then reads batches until the paths it expects appear, and it calls settle() to
 * collect whatever earlier changes produced. The real watcher is tested on new and moved folders,
 * relative roots, folders past the path limit, folder links and a kernel queue overflow that
 * forces a rescan.
 */
#include "platform/fs_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

#include "platform/private/debouncer.h"
#include "support/inotify_queue.h"
#include "support/temp_dir.h"
#include "support/watch_channel.h"

namespace velmor::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = Debouncer::Clock;

// The paths of a batch in delivery order, for comparing with a list.
std::vector<std::string> names(const WatchBatch& batch) {
  std::vector<std::string> out;
  for (const auto& e : batch) out.push_back(e.path.string());
  return out;
}

TEST(Debouncer, DeliversOneBatchAfterTheQuietTime) {
  Debouncer d(400ms);
  Clock::time_point t0{};
  EXPECT_FALSE(d.next_due());
  d.add("/v/a.md", t0);
  d.add("/v/b.md", t0 + 10ms);
  // The whole batch waits for the last change plus the quiet time: 300 + 400 = 700 ms. So b.md,
  // quiet since 10 ms, is still held at 699 ms.
  d.add("/v/a.md", t0 + 300ms);  // a burst on the same path extends the wait
  EXPECT_TRUE(d.take_due(t0 + 699ms).empty());
  ASSERT_TRUE(d.next_due());
  EXPECT_EQ(*d.next_due(), t0 + 700ms);
  WatchBatch batch = d.take_due(t0 + 700ms);
  // Entries come in the order paths were first added, not in the order they last changed.
  EXPECT_EQ(names(batch), (std::vector<std::string>{"/v/a.md", "/v/b.md"}));
  for (const auto& e : batch) EXPECT_EQ(e.kind, FsEvent::Kind::Any);
  EXPECT_TRUE(d.empty());
  EXPECT_FALSE(d.next_due());
  EXPECT_TRUE(d.take_due(t0 + 10s).empty());
}

TEST(Debouncer, HundredEventsOnOnePathGiveOneEntry) {
  Debouncer d(400ms);
  Clock::time_point t0{};
  // Adds at 0 to 99 ms become one entry, due at 99 + 400 = 499 ms.
  for (int i = 0; i < 100; ++i) d.add("/v/p.md", t0 + std::chrono::milliseconds(i));
  WatchBatch batch = d.take_due(t0 + 499ms);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ(batch[0].path, "/v/p.md");
}

TEST(Debouncer, ChangesWithoutPauseAreDeliveredAfterTenQuietTimes) {
  Debouncer d(100ms);
  Clock::time_point t0{};
  d.add("/v/old.md", t0);
  // A change every 50 ms never leaves 100 ms of quiet. Delivery is forced at ten quiet times after
  // the first add: 10 × 100 = 1000 ms.
  for (int i = 0; i <= 1000; i += 50) d.add("/v/busy.md", t0 + std::chrono::milliseconds(i));
  EXPECT_TRUE(d.take_due(t0 + 999ms).empty());
  WatchBatch batch = d.take_due(t0 + 1000ms);
  ASSERT_EQ(names(batch), (std::vector<std::string>{"/v/old.md", "/v/busy.md"}));
  EXPECT_EQ(batch[0].kind, FsEvent::Kind::Any);
  EXPECT_EQ(batch[1].kind, FsEvent::Kind::Any);
}

TEST(Channel, ReportsTheEndOnceTheLastSenderIsGone) {
  auto [tx, rx] = Channel<int>::make();
  {
    auto tx2 = tx;
    tx2.send(1);
  }
  tx.send(2);
  { auto gone = std::move(tx); }
  // Values sent before the senders are gone are still delivered in order. The end appears only
  // after the copy and the original are both destroyed.
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

// A real watch over a temporary folder with a short quiet time.
class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = test::make_temp_dir("fswatch");
    auto [tx, rx] = Channel<WatchResult>::make();
    // Held in an optional because a receiver only exists once the channel is made here.
    rx_.emplace(std::move(rx));
    // Sends each batch into the channel after 100 ms of quiet.
    auto w = test::watcher_into(std::move(tx), 100ms);
    ASSERT_TRUE(w.ok()) << w.error();
    watcher_ = std::move(w).value();
  }
  void TearDown() override {
    watcher_.reset();
    fs::remove_all(root_);
  }

  void watch() {
    auto r = watcher_->watch_recursive(root_);
    ASSERT_TRUE(r.ok()) << r.error();
  }

  // Every path reported (relative to the root, as written, links not
  // resolved), up to the batch that completes `rels`. Each batch names a
  // path once.
  std::vector<std::string> until_all(const std::vector<std::string>& rels) {
    std::vector<std::string> out;
    auto missing = [&] {
      return std::any_of(rels.begin(), rels.end(), [&](const auto& r) { return !has(out, r); });
    };
    // Waits at most 10 s for each batch. A timeout or a watch error records a failure and returns
    // what was seen so far instead of blocking.
    while (missing()) {
      auto r = rx_->recv_for(10s);
      if (!r) {
        ADD_FAILURE() << "no batch naming " << ::testing::PrintToString(rels) << " after "
                      << ::testing::PrintToString(out);
        break;
      }
      if (!r->ok()) {
        ADD_FAILURE() << r->error();
        break;
      }
      std::set<std::string> in_batch;
      for (const auto& e : r->value()) {
        auto name = e.path.lexically_relative(root_).string();
        EXPECT_TRUE(in_batch.insert(name).second) << name << " twice in one batch";
        out.push_back(name);
      }
    }
    return out;
  }
  std::vector<std::string> until(const std::string& rel) { return until_all({rel}); }

  // Everything reported before a change made now: what earlier changes gave.
  std::vector<std::string> settle() {
    // The counter gives each call a new file name, so an earlier sentinel's report cannot end this
    // wait.
    std::string name = "sentinel-" + std::to_string(++sentinels_) + ".md";
    test::write_file(root_ / name, "s");
    return until(name);
  }

  static bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  }

  fs::path root_;
  std::optional<Channel<WatchResult>::Receiver> rx_;
  std::unique_ptr<DebouncedWatcher> watcher_;
  // Counts the sentinels written so far.
  int sentinels_ = 0;
};

TEST_F(WatchTest, SeesWritesRenamesAndDeletesAtAnyDepth) {
  fs::create_directories(root_ / "pages/deep/er");
  test::write_file(root_ / "pages/old.md", "x");
  watch();
  test::write_file(root_ / "pages/deep/er/a.md", "hello");
  // A save done as a write to a temporary name and a rename over old.md must report old.md. The
  // removed a.md is also reported, though it no longer exists.
  test::write_file(root_ / "pages/.tmp-save", "new");
  fs::rename(root_ / "pages/.tmp-save", root_ / "pages/old.md");
  fs::remove(root_ / "pages/deep/er/a.md");
  auto seen = settle();
  EXPECT_TRUE(has(seen, "pages/deep/er/a.md"));
  EXPECT_TRUE(has(seen, "pages/old.md"));
}

TEST_F(WatchTest, FoldersMadeAfterTheStartAreWatchedWithTheirContents) {
  watch();
  // Made and filled at once: the files may exist before the watch does.
  fs::create_directories(root_ / "a/b/c");
  test::write_file(root_ / "a/b/c/early.md", "x");
  until("a/b/c/early.md");
  // A file written after the first report shows the new folder itself is now watched.
  test::write_file(root_ / "a/b/c/late.md", "y");
  until("a/b/c/late.md");

  fs::create_directory(root_ / "fresh");
  test::write_file(root_ / "fresh/one.md", "1");
  until("fresh/one.md");
}

TEST_F(WatchTest, ReportsFilesAlreadyInsideANewFolder) {
  watch();
  fs::path outside = test::make_temp_dir("fswatch-out");
  // Built elsewhere, then copied in: the copy's files land inside at once.
  fs::create_directories(outside / "x/y");
  test::write_file(outside / "x/y/in.md", "z");
  fs::copy(outside / "x", root_ / "x", fs::copy_options::recursive);
  until("x/y/in.md");
  fs::remove_all(outside);
}

TEST_F(WatchTest, AFolderMovedOutIsNoLongerWatched) {
  fs::create_directories(root_ / "moving");
  fs::path outside = test::make_temp_dir("fswatch-out");
  watch();
  // After the first settle the rename has been reported. Anything the second settle collects would
  // include a write in the moved folder if it were still watched.
  fs::rename(root_ / "moving", outside / "moving");
  settle();
  test::write_file(outside / "moving/after.md", "x");
  auto seen = settle();
  for (const auto& s : seen) EXPECT_EQ(s.find("after.md"), std::string::npos) << s;
  fs::remove_all(outside);
}

TEST_F(WatchTest, ARelativeFolderIsReportedAbsolute) {
  fs::path cwd = fs::current_path();
  // The working folder is restored before the file is written. The absolute path reported
  // afterwards shows the relative name was resolved when the watch began.
  fs::current_path(root_.parent_path());
  auto r = watcher_->watch_recursive(root_.filename());
  fs::current_path(cwd);
  ASSERT_TRUE(r.ok()) << r.error();
  test::write_file(root_ / "rel.md", "x");
  auto got = rx_->recv_for(10s);
  ASSERT_TRUE(got && got->ok());
  ASSERT_FALSE(got->value().empty());
  EXPECT_EQ(got->value()[0].path, root_ / "rel.md");
}

TEST_F(WatchTest, AMissingFolderCannotBeWatched) {
  auto r = watcher_->watch_recursive(root_ / "nope");
  ASSERT_FALSE(r.ok());
  // The error names the missing folder.
  EXPECT_NE(r.error().find("nope"), std::string::npos);
}

TEST_F(WatchTest, ReleasingTheWatcherEndsTheChannel) {
  watch();
  // Destroying the watcher drops its sender, so the receiver sees the end.
  watcher_.reset();
  EXPECT_EQ(rx_->recv(), std::nullopt);
}

// Folders nested past the system's path limit, made level by level
// relative to the one before, and removed the same way.
int open_dir_at(int dir_fd, const char* name) {
  return ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

struct DeepFolder {
  fs::path path;  // longer than PATH_MAX
  int fd = -1;    // the deepest folder, open
};

// Each level is made and opened relative to the previous folder's descriptor, because the full
// path grows past PATH_MAX and cannot be passed to open. Names are 200 characters long, and the
// loop stops once the path is more than PATH_MAX + 400 long. Only the deepest folder stays open,
// and path is kept for comparing reports.
DeepFolder make_deep_folder(const fs::path& base) {
  DeepFolder deep{base, ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  const std::string name(200, 'd');
  while (deep.path.native().size() <= PATH_MAX + 400) {
    EXPECT_EQ(::mkdirat(deep.fd, name.c_str(), 0755), 0) << std::strerror(errno);
    int next = open_dir_at(deep.fd, name.c_str());
    ::close(deep.fd);
    deep.fd = next;
    deep.path /= name;
  }
  return deep;
}

void write_at(int dir_fd, const char* name, std::string_view text) {
  int fd = ::openat(dir_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// Removes everything inside the open folder, whatever the depth.
void empty_folder_at(int dir_fd) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is
  // passed and dir_fd stays usable.
  DIR* dir = ::fdopendir(::dup(dir_fd));
  std::vector<std::pair<std::string, bool>> entries;
  // The names are collected before anything is removed, so the folder is not changed while it is
  // being read. Links have no DT_DIR type, so they are unlinked, not entered.
  while (const dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") entries.emplace_back(e->d_name, e->d_type == DT_DIR);
  }
  ::closedir(dir);
  for (const auto& [name, is_dir] : entries) {
    if (is_dir) {
      int sub = open_dir_at(dir_fd, name.c_str());
      empty_folder_at(sub);
      ::close(sub);
    }
    ::unlinkat(dir_fd, name.c_str(), is_dir ? AT_REMOVEDIR : 0);
  }
}

TEST_F(WatchTest, FoldersPastThePathLimitAreWatchedAndTheRestStaysWatched) {
  fs::create_directories(root_ / "before");
  fs::create_directories(root_ / "during");
  DeepFolder before = make_deep_folder(root_ / "before");
  // The deep folder already exists when the watch starts. The watch must still succeed and keep
  // covering the shallow folders.
  watch();  // a folder too deep to name by its path does not stop the watch
  const auto rel = [&](const DeepFolder& d, const char* name) {
    return (d.path / name).lexically_relative(root_).string();
  };

  write_at(before.fd, "fundo.md", "x");
  until(rel(before, "fundo.md"));
  settle();

  // Made while watched: reported, watched, and the watch goes on.
  DeepFolder during = make_deep_folder(root_ / "during");
  write_at(during.fd, "novo.md", "y");
  until(rel(during, "novo.md"));
  settle();
  write_at(during.fd, "depois.md", "z");
  until(rel(during, "depois.md"));
  settle();

  ::close(before.fd);
  ::close(during.fd);
  // Removes the deep levels through descriptors, so TearDown's remove_all finds only short paths.
  int root_fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  empty_folder_at(root_fd);
  ::close(root_fd);
}

// Folder links are watched where they lead inside the watched folder and
// reported under the link's path too; links leading outside or back up
// their own path are not entered.
TEST_F(WatchTest, FolderLinksInsideAreWatchedAndOthersAreNotEntered) {
  fs::path outside = test::make_temp_dir("fswatch-out");
  fs::create_directories(root_ / "real/sub");
  fs::create_directories(root_ / "pages");
  fs::create_directory_symlink(root_ / "real", root_ / "pages/alias");
  fs::create_directory_symlink("../real", root_ / "pages/rel");
  fs::create_directory_symlink(root_ / "real/sub", root_ / "real/sub-again");
  fs::create_directory_symlink(outside, root_ / "pages/out");
  fs::create_directory_symlink(root_, root_ / "pages/loop");
  fs::create_directory_symlink("..", root_ / "real/sub/up");
  fs::create_directory_symlink(root_ / "nowhere", root_ / "pages/dangling");
  watch();

  struct Case {
    const char* written;  // relative to the root
    std::vector<std::string> reported;
  };
  // A write under real/sub must be reported through every route: the absolute link (alias), the
  // relative link (rel), the sub-again link inside real, and each of those through alias and rel.
  // Loop points at the root and up points at its own parent, so both are links back up their own
  // path.
  const Case cases[] = {
      {"real/sub/a.md",
       {"real/sub/a.md", "pages/alias/sub/a.md", "pages/rel/sub/a.md", "real/sub-again/a.md",
        "pages/alias/sub-again/a.md", "pages/rel/sub-again/a.md"}},
      {"real/b.md", {"real/b.md", "pages/alias/b.md", "pages/rel/b.md"}},
  };
  for (const auto& c : cases) {
    test::write_file(root_ / c.written, "x");
    auto seen = until_all(c.reported);
    // Collects any reports that come after the expected ones, so the loop/up check covers them
    // too.
    auto rest = settle();
    seen.insert(seen.end(), rest.begin(), rest.end());
    for (const auto& s : seen) {
      EXPECT_TRUE(s.find("loop/") == std::string::npos && s.find("up/") == std::string::npos)
          << c.written << " reported through a loop as " << s;
    }
  }

  // The link to the outside folder is not entered, so this write must not be reported under
  // pages/out.
  test::write_file(outside / "o.md", "x");
  for (const auto& s : settle()) EXPECT_EQ(s.find("pages/out/"), std::string::npos) << s;

  // A link made while watched is entered; once removed, no longer followed.
  fs::create_directory_symlink("../real/sub", root_ / "pages/late");
  // The settle makes sure the new link has been handled before the file under it is written.
  settle();
  test::write_file(root_ / "real/sub/c.md", "x");
  until_all({"real/sub/c.md", "pages/late/c.md"});
  fs::remove(root_ / "pages/late");
  settle();
  test::write_file(root_ / "real/sub/d.md", "x");
  auto seen = until("real/sub/d.md");
  auto rest = settle();
  seen.insert(seen.end(), rest.begin(), rest.end());
  // The removed link no longer gives a path, while alias, made before the watch, still does.
  EXPECT_FALSE(has(seen, "pages/late/d.md"));
  EXPECT_TRUE(has(seen, "pages/alias/sub/d.md"));
  fs::remove_all(outside);
}

// With a tiny kernel queue the watcher falls behind and the kernel drops
// events; the watcher then reports everything it finds, so no new page is
// missed, says that it rescanned, and watches the folders made meanwhile.
TEST(WatchOverflow, DroppedEventsAreMadeUpByARescan) {
  test::SmallInotifyQueue queue;
  // Four queued events are far fewer than the 300 writes, so the kernel drops events. If the limit
  // cannot be lowered, the test is skipped.
  if (!queue.lower(4)) GTEST_SKIP() << "cannot lower the inotify queue here";
  auto [tx, rx] = Channel<WatchResult>::make();
  auto w = test::watcher_into(std::move(tx), 100ms);
  queue.restore();  // only this watcher gets the small queue
  ASSERT_TRUE(w.ok()) << w.error();
  fs::path root = test::make_temp_dir("fswatch-overflow");
  ASSERT_TRUE((*w)->watch_recursive(root).ok());

  constexpr int FILES = 300;
  for (int i = 0; i < FILES; ++i) {
    test::write_file(root / ("p" + std::to_string(i) + ".md"), "x");
    // A folder made while events are dropped: watched after the rescan.
    if (i == FILES / 2) fs::create_directories(root / "made/meanwhile");
  }

  std::set<std::string> seen;
  bool rescan = false;
  // Reads batches until the wanted path is seen or 10 s pass without one. A Rescan entry carries
  // the watched root instead of a changed path.
  auto take = [&](const std::string& wanted) {
    while (!seen.count(wanted)) {
      auto r = rx.recv_for(10s);
      if (!r || !r->ok()) break;
      for (const auto& e : r->value()) {
        if (e.kind == FsEvent::Kind::Rescan) {
          EXPECT_EQ(e.path, root);
          rescan = true;
        } else {
          seen.insert(e.path.lexically_relative(root).string());
        }
      }
    }
  };
  take("p" + std::to_string(FILES - 1) + ".md");
  // The folder made while events were dropped is reported by the rescan.
  take("made/meanwhile");
  for (int i = 0; i < FILES; ++i) EXPECT_TRUE(seen.count("p" + std::to_string(i) + ".md")) << i;
  EXPECT_TRUE(rescan);
  // A report from the new folder shows the rescan also started watching it.
  test::write_file(root / "made/meanwhile/late.md", "x");
  take("made/meanwhile/late.md");
  EXPECT_TRUE(seen.count("made/meanwhile/late.md"));
  // Releases the watcher before the folder is removed.
  w = std::unique_ptr<DebouncedWatcher>();
  fs::remove_all(root);
}

}  // namespace
}  // namespace velmor::platform
