#include "app/private/recording_commands.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>
#include <thread>

#include "app/private/json_forms.h"
#include "meeting/llm.h"
#include "meeting/pipeline.h"
#include "meeting/whisper.h"
#include "platform/file_system.h"
#include "util/fatal.h"
#include "util/os_error.h"
#include "util/utc_stamp.h"
#include "vault/layout.h"

namespace velmor {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view RECORDING_RUNNING = "já existe uma gravação em andamento";
constexpr std::string_view NO_RECORDING = "nenhuma gravação em andamento";

Guarded<RecState>::Lock lock_state(Guarded<RecState>& rec) {
  return rec.lock_or_fatal("lock do estado de gravação envenenado");
}

// A folder under ".tmp-rec" that no earlier recording used: the start time
// plus a counter, taken by an exclusive mkdir, so neither a running
// processing run nor the kept files of a failed one are ever written over.
Result<fs::path, std::string> new_recording_folder(const Vault& vault) {
  const fs::path parent = vault.root / RECORDINGS_DIR;
  VELMOR_TRY_VOID(platform::create_folders(parent));
  const std::string stamp = utc_stamp(std::time(nullptr), StampForm::Basic);
  // The counter runs for the life of the program, so not even a folder
  // that was deleted in the meantime is named again.
  static std::atomic<uint64_t> sequence{0};
  for (;;) {
    fs::path folder = parent / fmt::format("{}-{}", stamp, ++sequence);
    if (::mkdir(folder.c_str(), 0777) == 0) return folder;
    if (errno != EEXIST) return err(errno_text(errno));
  }
}

void emit_status(const shell::ShellHandle& app, std::string_view state) {
  (void)app.emit(RECORDING_STATUS_EVENT, recording_status_payload(state));
}

}  // namespace

Result<Ok, std::string> start_recording(const shell::ShellHandle& app, const Vault& vault,
                                        Guarded<RecState>& rec, std::string_view rel_path) {
  // Held through the whole start, the status "recording" included.
  auto state = lock_state(rec);
  if (state->current) return err(std::string(RECORDING_RUNNING));
  if (auto tool = meeting::find_whisper(); !tool) return err(std::move(tool).error());

  VELMOR_TRY(fs::path folder, new_recording_folder(vault));
  audio::LevelCallback on_level = [app](float mic, float sys) {
    (void)app.emit(AUDIO_LEVEL_EVENT, audio_level_payload(mic, sys));
  };
  auto recorder = audio::Recorder::start(folder, std::nullopt, std::move(on_level));
  if (!recorder) {
    // The folder is this start's alone; nothing else can be in it.
    std::error_code ec;
    fs::remove_all(folder, ec);
    return err(std::move(recorder).error());
  }
  state->current.emplace(ActiveRecording{std::move(*recorder), std::string(rel_path), folder});
  emit_status(app, meeting::STATUS_RECORDING);
  return Ok{};
}

Result<Ok, std::string> stop_recording(const shell::ShellHandle& app, const Vault& vault,
                                       Guarded<RecState>& rec) {
  std::optional<ActiveRecording> active;
  std::shared_ptr<meeting::MeetingRuns> runs;
  {
    auto state = lock_state(rec);
    active.swap(state->current);
    runs = state->runs;
  }
  if (!active) return err(std::string(NO_RECORDING));
  // The run counts as under way from here, so that a quit that begins
  // while the files are being finished still waits for it.
  meeting::MeetingRuns::Ticket ticket = runs->begin();
  // Finishing the WAV files runs without the lock.
  VELMOR_TRY(audio::RecordingFiles files, active->recorder.stop());
  try {
    std::thread(process_recording_thread, app, vault, std::move(active->rel_path), std::move(files),
                std::move(ticket))
        .detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
  return Ok{};
}

std::optional<std::string> recording_state(Guarded<RecState>& rec) {
  auto state = lock_state(rec);
  if (!state->current) return std::nullopt;
  auto elapsed = std::chrono::steady_clock::now() - state->current->recorder.started_at();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  return rec_status_json(state->current->rel_path, secs > 0 ? uint64_t(secs) : 0);
}

void process_recording_thread(shell::ShellHandle app, Vault vault, std::string rel_path,
                              audio::RecordingFiles files, meeting::MeetingRuns::Ticket ticket) {
  auto tool = meeting::find_whisper();
  if (!tool) {
    emit_status(app, meeting::status_error(tool.error()));
    return;
  }
  meeting::ClaudeCli claude(ticket.interrupt());
  meeting::StatusCallback on_status = [app](std::string state) { emit_status(app, state); };
  (void)meeting::process_meeting(vault, rel_path, std::move(files), *tool, claude,
                                 meeting::MEETING_MODEL, std::move(on_status), ticket.interrupt());
}

void end_meetings_at_quit(shell::ShellHandle app, std::chrono::steady_clock::time_point deadline) {
  const Vault& vault = app.state<Vault>();
  auto& rec = app.state<Guarded<RecState>>();
  std::optional<ActiveRecording> active;
  std::shared_ptr<meeting::MeetingRuns> runs;
  {
    auto state = lock_state(rec);
    active.swap(state->current);
    runs = state->runs;
  }
  // The runs' programs are ended first, so that the runs write their notes
  // while the recording below is being finished.
  runs->interrupt_all(std::string(PROCESSING_INTERRUPTED));
  if (active) {
    auto stopped = active->recorder.stop();
    // Files that could not be finished stay as they are, like those of a
    // failed stop; the note names their folder all the same.
    audio::RecordingFiles files = stopped
                                      ? std::move(*stopped)
                                      : audio::RecordingFiles{active->folder / audio::MIC_WAV,
                                                              active->folder / audio::SYS_WAV, 0};
    meeting::fail_meeting(vault, active->rel_path, files, RECORDING_INTERRUPTED,
                          [&app](std::string state) { emit_status(app, state); });
  }
  (void)runs->wait_until_idle(deadline);
}

}  // namespace velmor
