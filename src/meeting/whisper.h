// The speech-to-text tool: locating the program and its model, running it
// on one WAV file and reading its JSON output into segments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velmor::platform {
class ProcessInterrupt;
}

namespace velmor::meeting {

struct WhisperTool {
  std::filesystem::path exe;
  std::filesystem::path model;
};

struct TranscriptSegment {
  std::string text;  // never empty, trimmed; each NUL of the tool's text is U+FFFD
  uint64_t from_ms = 0;
  uint64_t to_ms = 0;
};

inline constexpr std::string_view WHISPER_EXE = "whisper-cli.exe";
inline constexpr std::string_view WHISPER_MODEL = "ggml-small.bin";

// Looks in VELMOR_WHISPER_DIR, else the roaming application-data folder's
// "velmor-local/whisper", falling back to ~/.local/share/velmor-local/whisper.
Result<WhisperTool, std::string> find_whisper();

// The program runs under `interrupt` when one is given.
Result<std::vector<TranscriptSegment>, std::string> run_whisper(
    const WhisperTool& tool, std::string_view wav_path, std::string_view language,
    platform::ProcessInterrupt* interrupt = nullptr);

Result<std::vector<TranscriptSegment>, std::string> parse_whisper_output(std::string_view text);
// nullopt for an element to skip.
std::optional<TranscriptSegment> parse_whisper_segment(const nlohmann::ordered_json& element);

}  // namespace velmor::meeting
