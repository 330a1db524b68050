/*
 * Polls both peak cells on a fixed interval, resetting each as it is read, and reports scaled
 * levels until the shared stop flag is set.
 */
#include "audio/private/level_meter.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace velmor::audio {

namespace {
constexpr auto LEVEL_INTERVAL = std::chrono::milliseconds(200);
constexpr float LEVEL_FACTOR = 0.2f;
}  // namespace

void level_meter_loop(std::shared_ptr<std::atomic<bool>> stop, LevelCallback on_level,
                      std::shared_ptr<PeakCell> mic, std::shared_ptr<PeakCell> sys) {
  while (!stop->load(std::memory_order_acquire)) {
    // Exchanging with 0 resets the cell, so each reading covers one interval; a peak of 1.7
    // reports min(1.7, 1.0) × 0.2 = 0.2.
    const float m = peak_value(mic->exchange(0, std::memory_order_acq_rel));
    const float s = peak_value(sys->exchange(0, std::memory_order_acq_rel));
    if (on_level) on_level(std::min(m, 1.0f) * LEVEL_FACTOR, std::min(s, 1.0f) * LEVEL_FACTOR);
    std::this_thread::sleep_for(LEVEL_INTERVAL);
  }
}

}  // namespace velmor::audio
