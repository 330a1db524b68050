// Collects a recording's level reports, and tells when the level meter has
// let go of its callback (its thread has ended).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "audio/recorder.h"

namespace velmor::audio::testing {

struct Levels {
  std::mutex m;
  std::vector<std::pair<float, float>> reports;
  bool stopped = false;
  size_t after_stop = 0;  // reports that came after mark_stopped
  std::weak_ptr<int> alive;

  static LevelCallback make(const std::shared_ptr<Levels>& self) {
    auto token = std::make_shared<int>(0);
    self->alive = token;
    return [self, token](float mic, float sys) {
      std::lock_guard lock(self->m);
      self->reports.emplace_back(mic, sys);
      if (self->stopped) ++self->after_stop;
    };
  }
  void mark_stopped() {
    std::lock_guard lock(m);
    stopped = true;
  }
  void wait_report() {
    for (;;) {
      {
        std::lock_guard lock(m);
        if (!reports.empty()) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The meter ends within one pass after the stop.
  void wait_released() {
    while (!alive.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
};

}  // namespace velmor::audio::testing
