#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "audio/recorder_common.h"

namespace velmor::audio {

namespace {
constexpr auto LEVEL_INTERVAL = std::chrono::milliseconds(200);
constexpr float LEVEL_FACTOR = 0.2f;

std::string dump(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
}  // namespace

void level_meter_loop(std::shared_ptr<std::atomic<bool>> stop, LevelCallback on_level,
                      std::shared_ptr<PeakCell> mic, std::shared_ptr<PeakCell> sys) {
  while (!stop->load(std::memory_order_acquire)) {
    const float m = peak_value(mic->exchange(0, std::memory_order_acq_rel));
    const float s = peak_value(sys->exchange(0, std::memory_order_acq_rel));
    if (on_level) on_level(std::min(m, 1.0f) * LEVEL_FACTOR, std::min(s, 1.0f) * LEVEL_FACTOR);
    std::this_thread::sleep_for(LEVEL_INTERVAL);
  }
}

std::string audio_level_payload(float mic, float sys) {
  nlohmann::ordered_json j;
  j["mic"] = static_cast<double>(mic);  // exact: a float widens to the same value
  j["sys"] = static_cast<double>(sys);
  return dump(j);
}

std::string recording_status_payload(std::string_view state) {
  nlohmann::ordered_json j;
  j["state"] = std::string(state);
  return dump(j);
}

std::string rec_status_json(std::string_view rel_path, uint64_t elapsed_secs) {
  nlohmann::ordered_json j;
  j["rel_path"] = std::string(rel_path);
  j["elapsed_secs"] = elapsed_secs;
  return dump(j);
}

}  // namespace velmor::audio
