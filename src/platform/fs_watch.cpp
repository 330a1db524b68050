#include "platform/fs_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace velmor::platform {

namespace fs = std::filesystem;

namespace {

// A path that never goes quiet is still delivered after this many quiet
// times, so a page that is rewritten without pause is not starved.
constexpr int kMaxHoldQuietTimes = 10;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace

// --- Debouncer ---

void Debouncer::add(const fs::path& path, Clock::time_point now) {
  auto [it, inserted] = pending_.try_emplace(path.native(), Pending{now, now});
  if (inserted) {
    order_.push_back(path);
  } else {
    it->second.last = now;
  }
  if (inserted && order_.size() == 1) first_any_ = now;
  last_any_ = now;
}

std::optional<Debouncer::Clock::time_point> Debouncer::next_due() const {
  if (order_.empty()) return std::nullopt;
  return std::min(last_any_ + quiet_, first_any_ + quiet_ * kMaxHoldQuietTimes);
}

WatchBatch Debouncer::take_due(Clock::time_point now) {
  WatchBatch batch;
  auto due = next_due();
  if (!due || now < *due) return batch;
  batch.reserve(order_.size());
  for (auto& path : order_) {
    const Pending& p = pending_.at(path.native());
    batch.push_back(FsEvent{std::move(path), now - p.last >= quiet_
                                                 ? FsEvent::Kind::Any
                                                 : FsEvent::Kind::AnyContinuous});
  }
  order_.clear();
  pending_.clear();
  return batch;
}

// --- DebouncedWatcher ---

struct DebouncedWatcher::State {
  int inotify_fd = -1;
  int wake_fd = -1;
  WatchSink sink;
  Debouncer debouncer;
  std::mutex watches_mutex;  // between watch_recursive and the thread
  std::unordered_map<int, fs::path> watches;
  std::vector<fs::path> roots;  // the folders given to watch_recursive
  std::thread thread;

  State(std::chrono::milliseconds quiet, WatchSink s) : sink(std::move(s)), debouncer(quiet) {}

  ~State() {
    if (thread.joinable()) {
      uint64_t one = 1;
      [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
      thread.join();
    }
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  // Adds one watch; caller holds watches_mutex. Returns errno or 0.
  int add_watch_locked(const fs::path& dir, bool follow) {
    uint32_t mask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM |
                    IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    if (!follow) mask |= IN_DONT_FOLLOW;
    int wd = ::inotify_add_watch(inotify_fd, dir.c_str(), mask);
    if (wd < 0) return errno;
    watches[wd] = dir;
    return 0;
  }

  // Watches `dir` and every folder below it; folder links are not followed.
  // Folders that vanish meanwhile are skipped. When `found` is given, every
  // entry met below `dir` is appended to it.
  Result<Ok, std::string> add_tree(const fs::path& dir, bool follow_root,
                                   std::vector<fs::path>* found) {
    std::lock_guard lock(watches_mutex);
    if (int e = add_watch_locked(dir, follow_root); e != 0) {
      if (e == ENOENT || e == ENOTDIR) return Ok{};
      return err(dir.string() + ": " + errno_text(e));
    }
    std::error_code ec;
    fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const fs::path& p = it->path();
      if (found) found->push_back(p);
      std::error_code sec;
      if (!it->is_directory(sec) || it->is_symlink(sec)) continue;
      if (int e = add_watch_locked(p, false); e != 0 && e != ENOENT && e != ENOTDIR) {
        return err(p.string() + ": " + errno_text(e));
      }
    }
    return Ok{};
  }

  // Stops watching `dir` and everything below it (a folder moved away).
  void remove_tree(const fs::path& dir) {
    std::lock_guard lock(watches_mutex);
    for (auto it = watches.begin(); it != watches.end();) {
      const fs::path& p = it->second;
      auto [d, w] = std::mismatch(dir.begin(), dir.end(), p.begin(), p.end());
      if (d == dir.end()) {
        ::inotify_rm_watch(inotify_fd, it->first);
        it = watches.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::optional<fs::path> path_of(int wd) {
    std::lock_guard lock(watches_mutex);
    auto it = watches.find(wd);
    if (it == watches.end()) return std::nullopt;
    return it->second;
  }

  void rescan(Debouncer::Clock::time_point now) {
    std::vector<fs::path> dirs;
    {
      std::lock_guard lock(watches_mutex);
      dirs = roots;
    }
    for (const auto& dir : dirs) {
      std::error_code ec;
      fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
      for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sec;
        if (!it->is_directory(sec)) debouncer.add(it->path(), now);
      }
    }
  }

  void handle(const inotify_event& ev, Debouncer::Clock::time_point now) {
    if (ev.mask & IN_Q_OVERFLOW) {
      // The kernel dropped events it could not queue: report everything that
      // is there now, so no change is lost (only a removal can go unseen).
      rescan(now);
      return;
    }
    if (ev.mask & IN_IGNORED) {
      std::lock_guard lock(watches_mutex);
      watches.erase(ev.wd);
      return;
    }
    auto base = path_of(ev.wd);
    if (!base) return;
    fs::path path = ev.len > 0 ? *base / ev.name : *base;
    debouncer.add(path, now);
    if (!(ev.mask & IN_ISDIR)) return;
    if (ev.mask & IN_CREATE) {
      // Files may land in a new folder before its watch exists: report what
      // is already there.
      std::vector<fs::path> found;
      auto r = add_tree(path, false, &found);
      for (const auto& p : found) debouncer.add(p, now);
      if (!r) sink(err(std::move(r).error()));
    } else if (ev.mask & IN_MOVED_TO) {
      if (auto r = add_tree(path, false, nullptr); !r) sink(err(std::move(r).error()));
    } else if (ev.mask & IN_MOVED_FROM) {
      remove_tree(path);
    }
  }

  void run() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      int timeout = -1;
      if (auto due = debouncer.next_due()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - Debouncer::Clock::now());
        timeout = static_cast<int>(std::max<int64_t>(0, left.count()));
      }
      pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      int n = ::poll(fds, 2, timeout);
      if (n < 0 && errno != EINTR) {
        sink(err("poll: " + errno_text(errno)));
        return;
      }
      if (n > 0 && fds[1].revents) return;
      if (n > 0 && fds[0].revents) {
        ssize_t len = ::read(inotify_fd, buf, sizeof buf);
        if (len < 0 && errno != EAGAIN && errno != EINTR) {
          sink(err("inotify: " + errno_text(errno)));
          return;
        }
        auto now = Debouncer::Clock::now();
        for (ssize_t off = 0; len > 0 && off < len;) {
          const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
          handle(*ev, now);
          off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
      }
      WatchBatch batch = debouncer.take_due(Debouncer::Clock::now());
      if (!batch.empty()) sink(std::move(batch));
    }
  }
};

DebouncedWatcher::DebouncedWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}
DebouncedWatcher::~DebouncedWatcher() = default;

Result<std::unique_ptr<DebouncedWatcher>, std::string> DebouncedWatcher::create(
    std::chrono::milliseconds quiet, WatchSink sink) {
  auto state = std::make_unique<State>(quiet, std::move(sink));
  state->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (state->inotify_fd < 0) return err("inotify_init1: " + errno_text(errno));
  state->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (state->wake_fd < 0) return err("eventfd: " + errno_text(errno));
  State* raw = state.get();
  try {
    state->thread = std::thread([raw] { raw->run(); });
  } catch (const std::system_error& e) {
    return err(std::string(e.what()));
  }
  return std::unique_ptr<DebouncedWatcher>(new DebouncedWatcher(std::move(state)));
}

Result<Ok, std::string> DebouncedWatcher::watch_recursive(const fs::path& dir) {
  std::error_code ec;
  fs::path abs = fs::absolute(dir, ec);
  if (ec) return err(dir.string() + ": " + ec.message());
  if (!fs::is_directory(abs, ec)) {
    return err(abs.string() + ": " + (ec ? ec.message() : errno_text(ENOTDIR)));
  }
  VELMOR_TRY_VOID(state_->add_tree(abs, true, nullptr));
  std::lock_guard lock(state_->watches_mutex);
  state_->roots.push_back(abs);
  return Ok{};
}

}  // namespace velmor::platform
