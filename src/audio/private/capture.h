// One source's capture: its stream opened into its track, the device's
// name and the device lookup by name. Private to the audio module.
#pragma once
#ifndef VELMOR_AUDIO_INTERNALS
#error "audio/private/ belongs to the audio module: include audio/recorder.h"
#endif

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/private/capture_backend.h"
#include "audio/private/recorder_common.h"
#include "util/result.h"

namespace velmor::audio {

// One open source: its running stream and the sink it shares with the
// stream's callback.
struct Capture {
  std::unique_ptr<CaptureStream> stream;
  std::shared_ptr<SharedSink> sink;
};
Result<Capture, std::string> open_capture(CaptureDevice& device, bool loopback,
                                          const std::filesystem::path& wav_path,
                                          std::shared_ptr<PeakCell> peak);
// Stops the stream, then completes the file.
Result<Ok, std::string> finish_capture(Capture capture);

// The device's name, or "(sem nome)" when it cannot be read.
std::string device_display_name(const CaptureDevice& device);
// The first name containing `wanted`, both lower-cased by the Unicode rules.
std::optional<size_t> find_device_index(const std::vector<std::string>& names,
                                        std::string_view wanted);
// The error callback of every stream: errors are discarded.
void capture_error_callback(const std::string& error);

}  // namespace velmor::audio
