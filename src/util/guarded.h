// A value behind a mutex that remembers when a holder failed: a lock guard
// destroyed while an exception unwinds marks the mutex poisoned, and every
// later lock sees the mark. A poisoned lock is a broken invariant for its
// callers: commands end the program (`lock_or_fatal`), the watcher thread
// stops, the capture drops its blocks.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "util/fatal.h"

namespace velmor {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }

    // True when an earlier holder failed while it held the lock.
    bool poisoned() const { return owner_->poisoned_; }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded& g)
        : owner_(&g), lock_(g.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Lock lock() { return Lock(*this); }
  // Locks, or ends the program as a broken invariant (`fatal_invariant`,
  // status 101) when an earlier holder failed: the value is then in an
  // unknown state.
  Lock lock_or_fatal(std::string_view what) {
    Lock held(*this);
    if (held.poisoned()) fatal_invariant(what);
    return held;
  }
  // For tests of the poisoned paths.
  void poison_for_test() { poisoned_ = true; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace velmor
