#include "platform/fs_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "platform/file_system.h"
#include "platform/private/debouncer.h"
#include "platform/private/file_system.h"
#include "util/os_error.h"

namespace velmor::platform {

namespace fs = std::filesystem;

namespace {

// The folders on the walk's path from its start down to a folder, that
// folder included: a link back to one of them would repeat the walk for
// ever.
struct Chain {
  FileId id;
  std::shared_ptr<const Chain> up;
};

bool on_chain(const Chain* chain, FileId id) {
  for (; chain; chain = chain->up.get()) {
    if (chain->id == id) return true;
  }
  return false;
}

// Opens a folder whatever the length of its path: a path longer than the
// system's limit is opened piece by piece, each piece relative to the
// folder before it. Only the last component is kept from being followed
// when `follow_last` is false. Returns -1 with errno set on failure.
int open_folder(const std::string& path, bool follow_last) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  const int last_flags = flags | (follow_last ? 0 : O_NOFOLLOW);
  if (path.size() < PATH_MAX) return ::open(path.c_str(), last_flags);
  int dir = AT_FDCWD;
  size_t start = 0;
  for (;;) {
    const bool last = path.size() - start < PATH_MAX;
    size_t end = last ? path.size() : path.rfind('/', start + PATH_MAX - 1);
    if (!last && (end == std::string::npos || end <= start)) {
      if (dir != AT_FDCWD) ::close(dir);
      errno = ENAMETOOLONG;
      return -1;
    }
    std::string piece = path.substr(start, end - start);
    int next = ::openat(dir, piece.c_str(), last ? last_flags : flags);
    int e = errno;
    if (dir != AT_FDCWD) ::close(dir);
    errno = e;
    if (next < 0 || last) return next;
    dir = next;
    start = end + 1;
  }
}

// Errors of the notifier itself, as opposed to one folder's.
bool notifier_failed(int e) { return e == EBADF || e == EINVAL || e == EFAULT || e == ENOMEM; }

// Whether `path` names a link (not a folder) that leads to a folder.
bool is_link_to_folder(const fs::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  return is_folder(path);
}

}  // namespace

struct DebouncedWatcher::State {
  // One path by which the walk reaches a watched folder.
  struct Place {
    fs::path path;
    std::shared_ptr<const Chain> chain;
  };
  struct Watch {
    std::vector<Place> places;
  };
  struct Root {
    fs::path path;
    FileId id;
  };
  // The places a walk has been through: (watch, path).
  using Visited = std::set<std::pair<int, std::string>>;

  int inotify_fd = -1;
  int wake_fd = -1;
  WatchSink sink;
  Debouncer debouncer;
  std::mutex watches_mutex;  // between watch_recursive and the thread
  std::unordered_map<int, Watch> watches;
  std::unordered_set<std::string> links;  // paths of the folder links entered
  std::vector<Root> roots;                // the folders given to watch_recursive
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

  static void pass_over(const fs::path& path, int e) {
    std::fprintf(stderr, "velmor-local: watcher: pasta não observada: %s: %s\n", path.c_str(),
                 errno_text(e).c_str());
  }

  // Watches the open folder; returns the watch, or -1 with errno set.
  int add_watch(int fd, const fs::path& path) {
    constexpr uint32_t MASK = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE |
                              IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                              IN_ONLYDIR;
    // The descriptor's name in /proc reaches the folder whatever its path's
    // length; without /proc the path itself is the way.
    std::string by_fd = "/proc/self/fd/" + std::to_string(fd);
    int wd = ::inotify_add_watch(inotify_fd, by_fd.c_str(), MASK);
    if (wd < 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0) {
      wd = ::inotify_add_watch(inotify_fd, path.c_str(), MASK);
    }
    return wd;
  }

  // One folder for a walk to enter: `follow` says that it may be a link,
  // `up` is the chain of the folder holding it (null for a root).
  struct Item {
    fs::path path;
    bool follow;
    std::shared_ptr<const Chain> up;
  };
  // What a walk gathers, and whether its first folder must be watched.
  struct Walk {
    const Root& root;
    std::vector<fs::path>* found = nullptr;  // every entry met, when given
    Visited* visited = nullptr;              // the places walked through, when given
    bool strict = false;                     // the walk fails when its start cannot be watched
  };
  // A folder entered: its open descriptor, its watch and the chain that
  // leads to it.
  struct Entered {
    int fd;
    int wd;
    std::shared_ptr<const Chain> chain;
  };

  // Opens and watches one folder of a walk; caller holds watches_mutex.
  // Gives nothing for a folder passed over: gone, a loop, a link leading out
  // of the root, or an error reported on the way. Fails when the notifier
  // fails, and when `must` and the folder cannot be watched.
  Result<std::optional<Entered>, std::string> enter_folder(const Item& item, const Root& root,
                                                           bool at_root, bool must) {
    auto fail = [&](int e) { return err(item.path.string() + ": " + errno_text(e)); };
    int fd = open_folder(item.path.native(), item.follow);
    if (fd < 0) {
      int e = errno;
      if (must) return fail(e);
      if (e != ENOENT && e != ENOTDIR && e != ELOOP) pass_over(item.path, e);
      return std::optional<Entered>();
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      int e = errno;
      ::close(fd);
      if (must) return fail(e);
      pass_over(item.path, e);
      return std::optional<Entered>();
    }
    const FileId id = file_id(st);
    if (item.follow && !at_root &&
        (on_chain(item.up.get(), id) || !folder_lies_within(fd, root.id))) {
      ::close(fd);
      return std::optional<Entered>();
    }
    int wd = add_watch(fd, item.path);
    if (wd < 0) {
      int e = errno;
      ::close(fd);
      if (must || notifier_failed(e)) return fail(e);
      if (e != ENOENT && e != ENOTDIR) pass_over(item.path, e);
      return std::optional<Entered>();
    }
    auto chain = std::make_shared<const Chain>(Chain{id, item.up});
    auto& places = watches[wd].places;
    auto same = std::find_if(places.begin(), places.end(),
                             [&](const Place& p) { return p.path == item.path; });
    if (same == places.end()) {
      places.push_back(Place{item.path, chain});
    } else {
      same->chain = chain;
    }
    if (item.follow && !at_root) links.insert(item.path.native());
    return std::optional<Entered>(Entered{fd, wd, std::move(chain)});
  }

  // Reads an entered folder (and closes it): its sub-folders and links to
  // folders go onto `todo` in directory order; every entry goes into
  // `found` when it is given.
  void read_entries(const Item& item, const Entered& entered, std::vector<Item>& todo,
                    std::vector<fs::path>* found) {
    DIR* dir = ::fdopendir(entered.fd);
    if (!dir) {
      int e = errno;
      ::close(entered.fd);
      pass_over(item.path, e);
      return;
    }
    size_t first_child = todo.size();
    while (const dirent* entry = ::readdir(dir)) {
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      struct stat cst;
      if (type == DT_UNKNOWN &&
          ::fstatat(::dirfd(dir), entry->d_name, &cst, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(cst.st_mode) ? DT_DIR : S_ISLNK(cst.st_mode) ? DT_LNK : DT_REG;
      }
      bool enter = type == DT_DIR;
      bool link = !enter && type == DT_LNK &&
                  ::fstatat(::dirfd(dir), entry->d_name, &cst, 0) == 0 && S_ISDIR(cst.st_mode);
      if (!found && !enter && !link) continue;
      fs::path child = item.path / entry->d_name;
      if (found) found->push_back(child);
      if (enter || link) todo.push_back(Item{std::move(child), link, entered.chain});
    }
    ::closedir(dir);
    std::reverse(todo.begin() + static_cast<std::ptrdiff_t>(first_child), todo.end());
  }

  // Watches the folder `start` and every folder the walk reads below it;
  // caller holds watches_mutex. Fails when the notifier fails, and when the
  // walk is strict and `start` cannot be watched.
  Result<Ok, std::string> add_tree_locked(Item start, const Walk& walk) {
    const bool is_root = start.up == nullptr;
    std::vector<Item> todo{std::move(start)};
    bool first = true;
    while (!todo.empty()) {
      Item item = std::move(todo.back());
      todo.pop_back();
      const bool at_root = is_root && item.up == nullptr;
      VELMOR_TRY(auto entered, enter_folder(item, walk.root, at_root, walk.strict && first));
      first = false;
      if (!entered) continue;
      if (walk.visited) walk.visited->emplace(entered->wd, item.path.native());
      read_entries(item, *entered, todo, walk.found);
    }
    return Ok{};
  }

  // Stops following every path under `dir` (a folder or link moved away or
  // deleted); a folder no path leads to any more loses its watch.
  void remove_tree_locked(const fs::path& dir) {
    for (auto it = watches.begin(); it != watches.end();) {
      auto& places = it->second.places;
      std::erase_if(places, [&](const Place& p) { return lies_within(dir, p.path); });
      if (places.empty()) {
        ::inotify_rm_watch(inotify_fd, it->first);
        it = watches.erase(it);
      } else {
        ++it;
      }
    }
    std::erase_if(links, [&](const std::string& p) { return lies_within(dir, p); });
  }

  std::vector<Place> places_of(int wd) {
    std::lock_guard lock(watches_mutex);
    auto it = watches.find(wd);
    if (it == watches.end()) return {};
    return it->second.places;
  }

  const Root* root_of(const fs::path& path) const {
    for (const auto& r : roots) {
      if (lies_within(r.path, path)) return &r;
    }
    return nullptr;
  }

  // After lost events: walks every root again, so that folders made
  // meanwhile are watched and places no longer there are forgotten, and
  // reports everything found.
  Result<Ok, std::string> rescan(Debouncer::Clock::time_point now) {
    std::vector<fs::path> found;
    std::vector<fs::path> dirs;
    {
      std::lock_guard lock(watches_mutex);
      Visited visited;
      for (const auto& root : roots) {
        dirs.push_back(root.path);
        VELMOR_TRY_VOID(
            add_tree_locked(Item{root.path, true, nullptr}, Walk{root, &found, &visited}));
      }
      // A root that could not be walked now forgets nothing.
      bool all_walked = std::all_of(roots.begin(), roots.end(), [&](const Root& r) {
        return std::any_of(visited.begin(), visited.end(),
                           [&](const auto& place) { return place.second == r.path.native(); });
      });
      for (auto it = watches.begin(); all_walked && it != watches.end();) {
        std::erase_if(it->second.places, [&](const Place& p) {
          return !visited.count({it->first, p.path.native()});
        });
        if (it->second.places.empty()) {
          ::inotify_rm_watch(inotify_fd, it->first);
          it = watches.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const auto& dir : dirs) debouncer.add(dir, now, FsEvent::Kind::Rescan);
    for (const auto& p : found) debouncer.add(p, now);
    return Ok{};
  }

  Result<Ok, std::string> handle(const inotify_event& ev, Debouncer::Clock::time_point now) {
    if (ev.mask & IN_Q_OVERFLOW) return rescan(now);
    if (ev.mask & IN_IGNORED) {
      std::lock_guard lock(watches_mutex);
      watches.erase(ev.wd);
      return Ok{};
    }
    for (const Place& place : places_of(ev.wd)) {
      fs::path path = ev.len > 0 ? place.path / ev.name : place.path;
      debouncer.add(path, now);
      if (ev.len == 0) continue;
      const bool is_dir = ev.mask & IN_ISDIR;
      std::lock_guard lock(watches_mutex);
      const Root* root = root_of(place.path);
      if (!root) continue;
      if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
        if (!is_dir && !is_link_to_folder(path)) continue;
        // Files may land in a new folder before its watch exists: report
        // what is already there.
        std::vector<fs::path> found;
        VELMOR_TRY_VOID(add_tree_locked(Item{path, !is_dir, place.chain},
                                        Walk{*root, (ev.mask & IN_CREATE) ? &found : nullptr}));
        for (const auto& p : found) debouncer.add(p, now);
      } else if (ev.mask & (IN_MOVED_FROM | IN_DELETE)) {
        if (is_dir ? (ev.mask & IN_MOVED_FROM) != 0 : links.count(path.native()) > 0) {
          remove_tree_locked(path);
        }
      }
    }
    return Ok{};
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
          if (auto r = handle(*ev, now); !r) {
            sink(err(std::move(r).error()));
            return;
          }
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
  int fd = open_folder(abs.native(), true);
  if (fd < 0) return err(abs.string() + ": " + errno_text(errno));
  struct stat st;
  int stat_failed = ::fstat(fd, &st) != 0 ? errno : 0;
  ::close(fd);
  if (stat_failed) return err(abs.string() + ": " + errno_text(stat_failed));
  std::lock_guard lock(state_->watches_mutex);
  State::Root root{abs, file_id(st)};
  VELMOR_TRY_VOID(state_->add_tree_locked(State::Item{abs, true, nullptr},
                                          State::Walk{root, nullptr, nullptr, true}));
  state_->roots.push_back(std::move(root));
  return Ok{};
}

}  // namespace velmor::platform
