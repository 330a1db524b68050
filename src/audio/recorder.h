// The meeting recorder: captures the microphone and the system sound
// (loopback of the default output) into two 16 kHz mono WAV files, and
// reports peak levels while it runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace velmor::audio {

class CaptureBackend;
struct RecorderState;

using LevelCallback = std::function<void(float mic, float sys)>;

// Both tracks are 16 kHz mono 16-bit PCM WAV files with the plain 44-byte
// header.
inline constexpr uint32_t WAV_SAMPLE_RATE = 16000;
inline constexpr size_t WAV_HEADER_BYTES = 44;
inline constexpr uint32_t WAV_BYTES_PER_SECOND = WAV_SAMPLE_RATE * 2;

// The two files of a recording, in the folder given to `Recorder::start`.
inline constexpr std::string_view MIC_WAV = "mic.wav";
inline constexpr std::string_view SYS_WAV = "sys.wav";

struct RecordingFiles {
  std::filesystem::path mic_path, sys_path;
  uint64_t duration_secs = 0;
};

// Movable; owned by the recording state until stop. A recorder dropped
// without stop closes its streams and leaves both files valid.
class Recorder {
 public:
  // Records the default input and the loopback of the system device (the
  // first endpoint whose name contains `system_device`, else the default
  // output) through the sound server; with no server there is no device.
  static Result<Recorder, std::string> start(const std::filesystem::path& folder,
                                             std::optional<std::string> system_device,
                                             LevelCallback on_level);
  // The same over a given capture backend (tests feed their own).
  static Result<Recorder, std::string> start(std::shared_ptr<CaptureBackend> backend,
                                             const std::filesystem::path& folder,
                                             std::optional<std::string> system_device,
                                             LevelCallback on_level);

  Recorder(Recorder&&) noexcept;
  Recorder& operator=(Recorder&&) noexcept;
  ~Recorder();

  // Consumes the recording (call once; a second call is an error).
  Result<RecordingFiles, std::string> stop();
  std::chrono::steady_clock::time_point started_at() const;

 private:
  explicit Recorder(std::unique_ptr<RecorderState> state);
  std::unique_ptr<RecorderState> state_;
};

}  // namespace velmor::audio
