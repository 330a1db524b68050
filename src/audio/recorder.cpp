/*
 * Starts and stops a two-track recording. start picks the loopback and microphone devices from a
 * capture backend, opens a capture for each into its file in the given folder, and runs a detached
 * level-meter thread on their peak cells. RecorderState holds both captures, the paths, the start
 * time and the stop flag, and Recorder owns it until stop moves it out. stop sets the flag,
 * finishes each capture and leaves a WAV file at both paths even when a source never opened.
 */
#include "audio/recorder.h"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "audio/private/capture.h"
#include "audio/private/capture_backend.h"
#include "audio/private/level_meter.h"
#include "audio/private/recorder_common.h"
#include "platform/file_system.h"
#include "util/fatal.h"
#include "util/text.h"

namespace velmor::audio {

namespace {
constexpr std::string_view NO_SOURCE =
    "nenhuma fonte de áudio capturável (nem loopback do sistema, nem microfone)";
constexpr std::string_view UNAVAILABLE = "(indisponível)";

// Stands in when no sound server can be reached: no device at all.
class NoDevices final : public CaptureBackend {
 public:
  std::shared_ptr<CaptureDevice> default_input_device() override { return nullptr; }
  std::shared_ptr<CaptureDevice> default_output_device() override { return nullptr; }
  Result<std::vector<std::shared_ptr<CaptureDevice>>, std::string> devices() override {
    return std::vector<std::shared_ptr<CaptureDevice>>{};
  }
};

// Only consulted when a name is asked for: the display names of the endpoints are matched in list
// order. An unreadable list or no match falls back to the default output, which may be null.
std::shared_ptr<CaptureDevice> choose_system_device(CaptureBackend& backend,
                                                    const std::optional<std::string>& wanted) {
  if (wanted) {
    if (auto list = backend.devices()) {
      std::vector<std::string> names;
      names.reserve(list->size());
      for (const auto& d : *list) names.push_back(device_display_name(*d));
      if (auto i = find_device_index(names, *wanted)) return (*list)[*i];
    }
  }
  return backend.default_output_device();
}
}  // namespace

struct RecorderState {
  std::optional<Capture> mic;
  std::optional<Capture> sys;
  std::filesystem::path mic_path;
  std::filesystem::path sys_path;
  std::chrono::steady_clock::time_point started_at;
  std::shared_ptr<std::atomic<bool>> stop;

  ~RecorderState() {
    // Dropped while still recording: end the meter and the streams; the
    // sinks then complete their files' headers on release.
    if (stop) stop->store(true, std::memory_order_release);
    // Closing waits out each stream's thread, so no callback writes into a sink while the state's
    // members are destroyed.
    for (auto* c : {&mic, &sys})
      if (*c && (*c)->stream) (*c)->stream->close();
  }
};

Recorder::Recorder(std::unique_ptr<RecorderState> state) : state_(std::move(state)) {}
Recorder::Recorder(Recorder&&) noexcept = default;
Recorder& Recorder::operator=(Recorder&&) noexcept = default;
Recorder::~Recorder() = default;

Result<Recorder, std::string> Recorder::start(const std::filesystem::path& folder,
                                              std::optional<std::string> system_device,
                                              LevelCallback on_level) {
  auto backend = make_pulse_backend();
  // A failed connection is not reported here: with no devices, start fails later with the
  // no-source message.
  std::shared_ptr<CaptureBackend> chosen =
      backend ? std::move(backend).value() : std::make_shared<NoDevices>();
  return start(std::move(chosen), folder, std::move(system_device), std::move(on_level));
}

Result<Recorder, std::string> Recorder::start(std::shared_ptr<CaptureBackend> backend,
                                              const std::filesystem::path& folder,
                                              std::optional<std::string> system_device,
                                              LevelCallback on_level) {
  if (auto made = platform::create_folders(folder); !made) return err(std::move(made).error());
  std::error_code ec;

  auto state = std::make_unique<RecorderState>();
  state->mic_path = folder / MIC_WAV;
  state->sys_path = folder / SYS_WAV;
  // Errors are ignored through ec; removing old files means a source that fails to open leaves no
  // stale track, and stop writes an empty one in its place.
  std::filesystem::remove(state->mic_path, ec);
  std::filesystem::remove(state->sys_path, ec);

  auto mic_peak = std::make_shared<PeakCell>(0);
  auto sys_peak = std::make_shared<PeakCell>(0);

  // The system sound is opened before the microphone.
  auto sys_device = choose_system_device(*backend, system_device);
  // A failed open only leaves that source empty; start fails only when neither source opened.
  if (sys_device) {
    if (auto c = open_capture(*sys_device, true, state->sys_path, sys_peak))
      state->sys = std::move(c).value();
  }
  auto mic_device = backend->default_input_device();
  if (mic_device) {
    if (auto c = open_capture(*mic_device, false, state->mic_path, mic_peak))
      state->mic = std::move(c).value();
  }
  if (!state->mic && !state->sys) return err(std::string(NO_SOURCE));

  const std::string mic_name =
      state->mic ? device_display_name(*mic_device) : std::string(UNAVAILABLE);
  const std::string sys_name =
      state->sys ? device_display_name(*sys_device) : std::string(UNAVAILABLE);
  fmt::print(stderr, "velmor-local: gravando (wasapi) — mic: {} | sistema: {}\n", mic_name,
             sys_name);
  std::fflush(stderr);

  state->stop = std::make_shared<std::atomic<bool>>(false);
  try {
    // The thread gets its own owners of the flag and both peak cells, so it may run up to one
    // interval after the state is gone.
    std::thread(level_meter_loop, state->stop, std::move(on_level), std::move(mic_peak),
                std::move(sys_peak))
        .detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
  state->started_at = std::chrono::steady_clock::now();
  return Recorder(std::move(state));
}

Result<RecordingFiles, std::string> Recorder::stop() {
  if (!state_) return err(std::string("gravação já encerrada"));
  // Moving the state out makes a second call, or a call on a moved-from recorder, fail at the
  // check above.
  std::unique_ptr<RecorderState> s = std::move(state_);
  s->stop->store(true, std::memory_order_release);
  const auto elapsed = std::chrono::steady_clock::now() - s->started_at;
  // Whole seconds, truncated: 59.9 s of recording gives 59.
  RecordingFiles files{
      s->mic_path, s->sys_path,
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count())};

  Result<Ok, std::string> mic_done = Ok{};
  Result<Ok, std::string> sys_done = Ok{};
  // Both captures are finished before either error is returned; the system track's error is
  // reported first.
  if (s->mic) mic_done = finish_capture(*std::exchange(s->mic, std::nullopt));
  if (s->sys) sys_done = finish_capture(*std::exchange(s->sys, std::nullopt));
  if (!sys_done) return err(std::move(sys_done).error());
  if (!mic_done) return err(std::move(mic_done).error());

  for (const auto* path : {&files.mic_path, &files.sys_path}) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(*path, ec);
    // A file that is missing or shorter than the header, as for a source that never opened, is
    // replaced by the 44-byte empty WAV; a failure there is returned.
    if (ec || size < WAV_HEADER_BYTES) VELMOR_TRY_VOID(write_empty_wav(*path));
  }
  return files;
}

std::chrono::steady_clock::time_point Recorder::started_at() const {
  // An empty time point once stop has run or the recorder was moved from.
  return state_ ? state_->started_at : std::chrono::steady_clock::time_point{};
}

}  // namespace velmor::audio
