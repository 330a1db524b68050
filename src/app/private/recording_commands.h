// The three recording commands and the recording state they share: at most
// one recording at a time; a stopped recording is handed to a meeting
// processing run on a thread of its own.
#pragma once
#ifndef VELMOR_APP_INTERNALS
#error "app/private/ belongs to the app module: include app/startup.h"
#endif

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/recorder.h"
#include "meeting/meeting_runs.h"
#include "shell/shell.h"
#include "util/guarded.h"
#include "util/result.h"
#include "vault/vault.h"

namespace velmor {

struct ActiveRecording {
  audio::Recorder recorder;
  std::string rel_path;          // as the page sent it
  std::filesystem::path folder;  // this recording's own, under ".tmp-rec"
};

struct RecState {
  std::optional<ActiveRecording> current;
  // The processing runs of earlier recordings that are still at work. Not
  // guarded by the state's lock: it has its own.
  std::shared_ptr<meeting::MeetingRuns> runs = std::make_shared<meeting::MeetingRuns>();
};

// The events a recording sends to the page: its status text (the
// STATUS_* texts of meeting/pipeline.h) and the two sources' levels.
inline constexpr std::string_view RECORDING_STATUS_EVENT = "recording-status";
inline constexpr std::string_view AUDIO_LEVEL_EVENT = "audio-level";

// Each returns the rejection text on failure. A poisoned RecState lock ends
// the program with a message.
Result<Ok, std::string> start_recording(const shell::ShellHandle& app, const Vault& vault,
                                        Guarded<RecState>& rec, std::string_view rel_path);
Result<Ok, std::string> stop_recording(const shell::ShellHandle& app, const Vault& vault,
                                       Guarded<RecState>& rec);
// nullopt when idle; else the RecStatus JSON text {"rel_path":..,"elapsed_secs":..}.
std::optional<std::string> recording_state(Guarded<RecState>& rec);

// Body of the meeting processing thread started by a successful stop; the
// run holds `ticket` until it has ended.
void process_recording_thread(shell::ShellHandle app, Vault vault, std::string rel_path,
                              audio::RecordingFiles files,
                              meeting::MeetingRuns::Ticket ticket = {});

// The messages of the failure notes the program writes when it quits.
inline constexpr std::string_view RECORDING_INTERRUPTED =
    "gravação interrompida ao fechar o aplicativo";
inline constexpr std::string_view PROCESSING_INTERRUPTED =
    "processamento interrompido ao fechar o aplicativo";

// What becomes of the meetings when the program quits, run once on a
// thread of its own. Every processing run still at work has its outside
// program ended and ends as a failed run (the failure note with
// PROCESSING_INTERRUPTED, the WAV files kept); a recording still running is
// stopped as `stop_recording` stops it, so both WAV files are complete, and
// ends the same way with RECORDING_INTERRUPTED. Returns once all of that is
// done, or at `deadline` while runs are still writing their notes.
void end_meetings_at_quit(shell::ShellHandle app, std::chrono::steady_clock::time_point deadline);

}  // namespace velmor
