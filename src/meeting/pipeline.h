// The meeting pipeline: a stopped recording becomes a transcript, notes
// from the language model and an Ogg file, written into the meeting page.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "audio/recorder.h"
#include "meeting/llm.h"
#include "meeting/whisper.h"
#include "util/result.h"
#include "vault/vault.h"

namespace velmor::meeting {

// The status texts of a recording: the recording commands report the
// first, a processing run the others; a failure is the prefix and its message.
inline constexpr std::string_view STATUS_RECORDING = "recording";
inline constexpr std::string_view STATUS_TRANSCRIBING = "transcribing";
inline constexpr std::string_view STATUS_SUMMARIZING = "summarizing";
inline constexpr std::string_view STATUS_DONE = "done";
inline constexpr std::string_view STATUS_ERROR_PREFIX = "error: ";
inline std::string status_error(std::string_view message) {
  return std::string(STATUS_ERROR_PREFIX).append(message);
}

// Receives each status text: "transcribing", "summarizing", "done" or "error: {}".
using StatusCallback = std::function<void(std::string)>;

// A track shorter than one second is not transcribed.
inline constexpr uint64_t MIN_TRANSCRIBED_WAV_BYTES =
    audio::WAV_HEADER_BYTES + audio::WAV_BYTES_PER_SECOND;
inline constexpr std::string_view MEETING_MODEL = "sonnet";

// Runs every step; on failure appends a note to the page, keeps the WAV
// files, reports "error: {}" and returns the message. The outside programs
// run under `interrupt` when one is given (the language model's too, when
// `llm` was made with it); a run it cut short fails with its reason.
Result<Ok, std::string> process_meeting(const Vault& vault, std::string_view rel_path,
                                        audio::RecordingFiles files, const WhisperTool& whisper,
                                        LlmBackend& llm, std::string_view model,
                                        StatusCallback on_status,
                                        platform::ProcessInterrupt* interrupt = nullptr);

// How a run ends that cannot go on: the failure note on the page (none when
// the page cannot be read), the WAV files left where they are, and the
// status "error: {}".
void fail_meeting(const Vault& vault, std::string_view rel_path, const audio::RecordingFiles& files,
                  std::string_view message, const StatusCallback& on_status);

}  // namespace velmor::meeting
