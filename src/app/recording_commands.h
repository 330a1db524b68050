// The three recording commands and the recording state they share: at most
// one recording at a time; a stopped recording is handed to a meeting
// processing run on a thread of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "audio/recorder.h"
#include "shell/shell.h"
#include "util/guarded.h"
#include "util/result.h"
#include "vault/vault.h"

namespace velmor {

struct ActiveRecording {
  audio::Recorder recorder;
  std::string rel_path;  // as the page sent it
};

struct RecState {
  std::optional<ActiveRecording> current;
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

// Body of the meeting processing thread started by a successful stop.
void process_recording_thread(shell::ShellHandle app, Vault vault, std::string rel_path,
                              audio::RecordingFiles files);

}  // namespace velmor
