// Small fixtures shared by the app tests: private temporary folders and
// whole-file writes.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmor::test {

inline std::filesystem::path make_temp_dir(std::string_view tag) {
  std::string templ =
      (std::filesystem::temp_directory_path() / ("velmor-" + std::string(tag) + "-XXXXXX"))
          .string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return std::filesystem::path(templ);
}

inline void write_file(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Lowers the kernel's inotify queue for the notifiers created until
// restore(). The setting is system-wide, so it is held for as short a time
// as possible, under a file lock that every test lowering it takes, and a
// value left implausibly low by another run is restored as the kernel's
// default.
class SmallInotifyQueue {
 public:
  static constexpr const char* kKnob = "/proc/sys/fs/inotify/max_queued_events";
  SmallInotifyQueue() = default;
  SmallInotifyQueue(const SmallInotifyQueue&) = delete;
  SmallInotifyQueue& operator=(const SmallInotifyQueue&) = delete;
  ~SmallInotifyQueue() { restore(); }

  // False when the setting cannot be changed here.
  bool lower(int events) {
    lock_fd_ = ::open("/tmp/velmor-inotify-queue.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_fd_ >= 0) ::flock(lock_fd_, LOCK_EX);
    {
      std::ifstream in(kKnob);
      std::getline(in, old_);
    }
    if (old_.empty()) return false;
    if (std::stol(old_) < 1024) old_ = "16384";
    std::ofstream out(kKnob);
    out << events << "\n";
    out.flush();
    lowered_ = static_cast<bool>(out);
    if (!lowered_) restore();
    return lowered_;
  }
  void restore() {
    if (lowered_) std::ofstream(kKnob) << old_ << "\n";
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
