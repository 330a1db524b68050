// Recursive file-system watching with a quiet-time debouncer: every folder
// below the watched one, at any depth and including folders created later,
// is watched; the changed paths are gathered until they have been quiet for
// the debounce time and then delivered as one batch.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace velmor::platform {

// One debounced change: something happened to this absolute path.
struct FsEvent {
  enum class Kind {
    // Something happened to the path: it has been quiet for the debounce
    // time, or it is still changing and was held as long as a batch waits.
    Any,
    // The notifier lost events under this watched folder: anything below it
    // may have changed or gone. What is there now is reported in the same
    // batch; what has gone is not, so a reader that keeps paths of its own
    // compares them with the disk.
    Rescan,
  };
  std::filesystem::path path;
  Kind kind = Kind::Any;
};

using WatchBatch = std::vector<FsEvent>;
// A batch, or the watcher's error message.
using WatchResult = Result<WatchBatch, std::string>;
using WatchSink = std::function<void(WatchResult)>;

// A recursive inotify watch feeding a debouncer on a thread of its own. The
// sink is called on that thread, with each due batch or with the error that
// ended the watch. Destroying the watcher stops the thread. A batch is due
// once no event at all has come for the quiet time, so one save (several
// events, often on several paths) makes one batch; changes that never pause
// are still delivered after ten quiet times. A batch lists its paths once
// each, in the order in which they were first seen.
//
// The folders watched are those a walk of the watched folder reads: every
// folder below it, and the folders that links below it lead to as long as
// these lie inside the watched folder's real folder; a link leading outside
// is not entered, nor one leading back to a folder on its own path. Each
// real folder has one watch, and a change in it is reported under every
// path the walk reaches it by. Folders are opened relative to their
// parents, so one whose path is longer than the system's path limit is
// watched too. A folder that cannot be watched (unreadable, say) is passed
// over with one line on standard error and the rest stays watched; only a
// failure of the notifier itself ends the watch. When the kernel drops
// events, every folder is walked again (folders made meanwhile are watched,
// gone ones forgotten), every entry found is reported and the watched
// folder is reported as Rescan.
class DebouncedWatcher {
 public:
  static Result<std::unique_ptr<DebouncedWatcher>, std::string> create(
      std::chrono::milliseconds quiet, WatchSink sink);
  ~DebouncedWatcher();
  DebouncedWatcher(const DebouncedWatcher&) = delete;
  DebouncedWatcher& operator=(const DebouncedWatcher&) = delete;

  // Watches `dir` and every folder below it (made absolute against the
  // working folder; reported paths start with that absolute form). Fails
  // when `dir` itself cannot be watched, or when the notifier fails.
  Result<Ok, std::string> watch_recursive(const std::filesystem::path& dir);

  struct State;

 private:
  explicit DebouncedWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velmor::platform
