/*
 * Carries a stopped recording into the meeting page. Each WAV track is transcribed, the segments
 * are merged and ordered by time, the language model writes notes, and ffmpeg mixes both tracks
 * into an Ogg file under the vault's meetings audio folder. Then the page body and its Audio and
 * Duration properties are written. process_meeting wraps run_steps with status reports and sends
 * any failure to fail_meeting. The WAV files are deleted only after the page is written.
 */
#include "meeting/pipeline.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "meeting/private/pipeline_text.h"
#include "meeting/private/transcript.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "util/text.h"
#include "vault/layout.h"

namespace velmor::meeting {
namespace fs = std::filesystem;

namespace {

// An absent or too-short track gives an empty segment list, not an error, so a silent track does
// not stop the other from being transcribed.
Result<std::vector<TranscriptSegment>, std::string> transcribe_track(
    const WhisperTool& whisper, const fs::path& wav, platform::ProcessInterrupt* interrupt) {
  std::error_code ec;
  uintmax_t size = fs::file_size(wav, ec);
  // A missing, unreadable or shorter-than-a-second file holds no speech.
  if (ec || size < MIN_TRANSCRIBED_WAV_BYTES) return std::vector<TranscriptSegment>{};
  return run_whisper(whisper, wav.string(), "pt", interrupt);
}

// One trailing "\n" or "\r\n" is dropped before searching for the last newline, so text ending
// "a\nb\n" gives "b" rather than an empty string.
std::string_view last_line(std::string_view s) {
  if (!s.empty() && s.back() == '\n') {
    s.remove_suffix(1);
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
  }
  size_t nl = s.rfind('\n');
  return nl == std::string_view::npos ? s : s.substr(nl + 1);
}

// ffmpeg reads a leading "-" as an option and "name:" as a protocol; an
// absolute path is always a plain file, whatever the vault folder is called.
std::string absolute_arg(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return ec ? p.string() : abs.string();
}

Result<Ok, std::string> mix_tracks(const audio::RecordingFiles& files, const fs::path& out,
                                   platform::ProcessInterrupt* interrupt) {
  // -y overwrites an Ogg file left by an earlier run. amix with duration=longest makes the mix as
  // long as the longer track, and libvorbis encodes it as Vorbis.
  std::vector<std::string> args = {"-y",
                                   "-i",
                                   absolute_arg(files.mic_path),
                                   "-i",
                                   absolute_arg(files.sys_path),
                                   "-filter_complex",
                                   "amix=inputs=2:duration=longest",
                                   "-c:a",
                                   "libvorbis",
                                   absolute_arg(out)};
  auto run = platform::run_process("ffmpeg", args, {}, interrupt);
  if (!run) return err(fmt::format("ffmpeg: {}", run.error()));
  // A non-zero exit is a failure, reported with only the last line of standard error.
  if (!run->success()) {
    const std::string stderr_text = run->stderr_text();
    return err(fmt::format("ffmpeg falhou: {}", last_line(stderr_text)));
  }
  return Ok{};
}

Result<Ok, std::string> run_steps(const Vault& vault, std::string_view rel_path,
                                  const audio::RecordingFiles& files, const WhisperTool& whisper,
                                  LlmBackend& llm, std::string_view model,
                                  const StatusCallback& on_status,
                                  platform::ProcessInterrupt* interrupt) {
  // VELMOR_TRY returns on the first error, so a failed microphone transcription skips the system
  // track and every later step.
  VELMOR_TRY(auto mic, transcribe_track(whisper, files.mic_path, interrupt));
  VELMOR_TRY(auto sys, transcribe_track(whisper, files.sys_path, interrupt));
  auto segments = merge_speaker_segments(std::move(mic), std::move(sys));
  sort_speaker_segments(segments);
  std::string transcript = render_transcript(segments);

  on_status(std::string(STATUS_SUMMARIZING));
  VELMOR_TRY(std::string notes, summarize_meeting(llm, transcript, model));

  // For a page whose file is Standup.md, the audio goes to Standup.ogg inside the meetings audio
  // folder, relative to the vault root.
  const std::string audio_rel = fmt::format("{}/{}/{}/{}.ogg", DATABASES_DIR, MEETINGS_DIR,
                                            AUDIO_DIR, audio_file_name(rel_path));
  auto audio_abs = vault.resolve(audio_rel);
  if (!audio_abs) return err(audio_abs.error().display());
  // The audio folder and file are written like any page: never through a
  // link to somewhere outside the vault.
  if (!vault.within_real_root(*audio_abs))
    return err(VaultError::invalid_path(audio_rel).display());
  VELMOR_TRY_VOID(platform::create_folders(audio_abs->parent_path()));
  // Mixing comes after the notes, so a failed transcription or model call leaves no Ogg file
  // behind.
  VELMOR_TRY_VOID(mix_tracks(files, *audio_abs, interrupt));

  // The body is rebuilt from the page as it stands when it is written, in
  // one step with the write, so a save answered meanwhile is kept.
  auto written = vault.update_page(rel_path, [&](FrontMatterDoc& doc) {
    doc.body = rebuild_meeting_body(doc.body, notes, transcript);
  });
  if (!written) return err(written.error().display());
  (void)vault.set_row_property(rel_path, "Audio", YamlValue::string(audio_rel));
  (void)vault.set_row_property(rel_path, "Duration",
                               YamlValue::string(duration_text(files.duration_secs)));

  // The WAV files are removed only after the page is written; a failed removal is ignored and the
  // run still succeeds.
  std::error_code ec;
  fs::remove(files.mic_path, ec);
  fs::remove(files.sys_path, ec);
  return Ok{};
}

}  // namespace

void fail_meeting(const Vault& vault, std::string_view rel_path, const audio::RecordingFiles& files,
                  std::string_view message, const StatusCallback& on_status) {
  // A page that is gone or unreadable gets no note.
  (void)vault.update_page(rel_path, [&](FrontMatterDoc& doc) {
    // The body's trailing whitespace is trimmed and a blank line is added before the note. The
    // note names the microphone track's folder, where both WAV files are kept.
    doc.body = fmt::format("{}\n\n{}{}. Áudio preservado em {}\n", trim_ws_end(doc.body),
                           FAILURE_NOTE_PREFIX, message, files.mic_path.parent_path().string());
  });
  on_status(status_error(message));
}

Result<Ok, std::string> process_meeting(const Vault& vault, std::string_view rel_path,
                                        audio::RecordingFiles files, const WhisperTool& whisper,
                                        LlmBackend& llm, std::string_view model,
                                        StatusCallback on_status,
                                        platform::ProcessInterrupt* interrupt) {
  on_status(std::string(STATUS_TRANSCRIBING));
  auto result = run_steps(vault, rel_path, files, whisper, llm, model, on_status, interrupt);
  if (!result) {
    // A run that was cut short says so, whichever step it cut.
    std::string message = result.error();
    // The interrupt's reason replaces the step's own error text in both the page note and the
    // returned message.
    if (auto reason = interrupt ? interrupt->reason() : std::nullopt) message = std::move(*reason);
    fail_meeting(vault, rel_path, files, message, on_status);
    return err(std::move(message));
  }
  on_status(std::string(STATUS_DONE));
  return Ok{};
}

}  // namespace velmor::meeting
