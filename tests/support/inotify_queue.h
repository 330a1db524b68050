// Lowering the kernel's inotify queue for the tests of lost events.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace velmor::test {

// Lowers the kernel's inotify queue for the notifiers created until
// restore(). The setting is system-wide, so it is held for as short a time
// as possible, under a file lock that every test lowering it takes, and a
// value left implausibly low by another run is restored as the kernel's
// default.
class SmallInotifyQueue {
 public:
  static constexpr const char* KNOB = "/proc/sys/fs/inotify/max_queued_events";
  SmallInotifyQueue() = default;
  SmallInotifyQueue(const SmallInotifyQueue&) = delete;
  SmallInotifyQueue& operator=(const SmallInotifyQueue&) = delete;
  ~SmallInotifyQueue() { restore(); }

  // False when the setting cannot be changed here.
  bool lower(int events) {
    lock_fd_ = ::open("/tmp/velmor-inotify-queue.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_fd_ >= 0) ::flock(lock_fd_, LOCK_EX);
    {
      std::ifstream in(KNOB);
      std::getline(in, old_);
    }
    if (old_.empty()) return false;
    if (std::stol(old_) < 1024) old_ = "16384";
    std::ofstream out(KNOB);
    out << events << "\n";
    out.flush();
    lowered_ = static_cast<bool>(out);
    if (!lowered_) restore();
    return lowered_;
  }
  void restore() {
    if (lowered_) std::ofstream(KNOB) << old_ << "\n";
    lowered_ = false;
    if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
    lock_fd_ = -1;
  }

 private:
  int lock_fd_ = -1;
  bool lowered_ = false;
  std::string old_;
};

}  // namespace velmor::test
