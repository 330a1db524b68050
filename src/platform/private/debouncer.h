// The watcher's debouncing rule on its own, apart from its thread, so that
// it can be driven by a clock of the caller's. Private to the platform
// module.
#pragma once
#ifndef VELMOR_PLATFORM_INTERNALS
#error "platform/private/ belongs to the platform module: include platform/fs_watch.h"
#endif

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fs_watch.h"

namespace velmor::platform {

// The debouncing rule on its own, driven by the caller's clock: everything
// pending is delivered as one batch once no event at all has come for the
// quiet time, so one save (several events, often on several paths) makes one
// batch. Changes that never pause are still delivered after ten quiet times.
// A batch lists its paths once each, in the order in which they were first
// seen.
class Debouncer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit Debouncer(std::chrono::milliseconds quiet) : quiet_(quiet) {}

  // A path added once as Rescan is delivered as Rescan.
  void add(const std::filesystem::path& path, Clock::time_point now,
           FsEvent::Kind kind = FsEvent::Kind::Any);
  // Removes and returns the paths that are due at `now` (possibly none).
  WatchBatch take_due(Clock::time_point now);
  // When the next path falls due; nullopt when nothing is pending.
  std::optional<Clock::time_point> next_due() const;
  bool empty() const { return order_.empty(); }

 private:
  struct Pending {
    bool rescan = false;
  };
  std::chrono::milliseconds quiet_;
  std::vector<std::filesystem::path> order_;
  Clock::time_point first_any_{}, last_any_{};
  std::unordered_map<std::string, Pending> pending_;
};

}  // namespace velmor::platform
