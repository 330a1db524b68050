#include "platform/private/debouncer.h"

#include <algorithm>

namespace velmor::platform {

namespace fs = std::filesystem;

namespace {

// A path that never goes quiet is still delivered after this many quiet
// times, so a page that is rewritten without pause is not starved.
constexpr int MAX_HOLD_QUIET_TIMES = 10;

}  // namespace

void Debouncer::add(const fs::path& path, Clock::time_point now, FsEvent::Kind kind) {
  auto [it, inserted] = pending_.try_emplace(path.native());
  if (inserted) order_.push_back(path);
  if (kind == FsEvent::Kind::Rescan) it->second.rescan = true;
  if (inserted && order_.size() == 1) first_any_ = now;
  last_any_ = now;
}

std::optional<Debouncer::Clock::time_point> Debouncer::next_due() const {
  if (order_.empty()) return std::nullopt;
  return std::min(last_any_ + quiet_, first_any_ + quiet_ * MAX_HOLD_QUIET_TIMES);
}

WatchBatch Debouncer::take_due(Clock::time_point now) {
  WatchBatch batch;
  auto due = next_due();
  if (!due || now < *due) return batch;
  batch.reserve(order_.size());
  for (auto& path : order_) {
    const Pending& p = pending_.at(path.native());
    FsEvent::Kind kind = p.rescan ? FsEvent::Kind::Rescan : FsEvent::Kind::Any;
    batch.push_back(FsEvent{std::move(path), kind});
  }
  order_.clear();
  pending_.clear();
  return batch;
}

}  // namespace velmor::platform
