// The level meter's thread. Private to the audio module.
#pragma once
#ifndef VELMOR_AUDIO_INTERNALS
#error "audio/private/ belongs to the audio module: include audio/recorder.h"
#endif

#include <atomic>
#include <memory>

#include "audio/private/recorder_common.h"
#include "audio/recorder.h"

namespace velmor::audio {

// The body of the level-meter thread: every 200 ms, both peaks (capped at
// 1.0, times 0.2) to `on_level`, until `stop` is set.
void level_meter_loop(std::shared_ptr<std::atomic<bool>> stop, LevelCallback on_level,
                      std::shared_ptr<PeakCell> mic, std::shared_ptr<PeakCell> sys);

}  // namespace velmor::audio
