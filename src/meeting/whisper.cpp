/*
 * Locates the speech-to-text program and its model, runs it on one WAV file and turns its JSON
 * output into transcript segments. find_whisper picks a folder through tool_folder and checks that
 * both files exist there. run_whisper launches the program, writing JSON under a per-call
 * temporary base name, then reads and deletes that file and hands the text to
 * parse_whisper_output. That function needs a top-level object with a "transcription" array and
 * passes each element to parse_whisper_segment, which drops elements lacking usable text or
 * offsets.
 */
#include "meeting/whisper.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <random>
#include <system_error>

#include "platform/file_system.h"
#include "platform/known_folders.h"
#include "platform/process.h"
#include "util/text.h"

namespace velmor::meeting {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";  // U+FFFD

// Existence as the lookup counts it: metadata readable, links followed.
using platform::exists_following;

fs::path candidate_folder() {
  // The variable counts only when it is set and valid UTF-8; otherwise the default location is
  // used.
  if (const char* dir = std::getenv("VELMOR_WHISPER_DIR"); dir && is_valid_utf8(dir)) {
    return fs::path(dir);
  }
  // With no roaming folder known, the temporary folder stands in as the base.
  auto base = platform::roaming_app_data_dir().value_or(platform::temp_dir());
  return base / "velmor-local" / "whisper";
}

fs::path tool_folder() {
  fs::path candidate = candidate_folder();
  // The candidate wins only if it exists; the home path is returned even when missing, and
  // find_whisper then reports the absence.
  if (exists_following(candidate)) return candidate;
  fs::path rel = fs::path(".local") / "share" / "velmor-local" / "whisper";
  if (auto home = platform::home_dir()) return *home / rel;
  // Without a home folder the relative path is resolved from the working folder.
  return rel;
}

// Unique per call: the process id, a counter and a random part, so that
// overlapping processing runs never share an output file.
fs::path output_base() {
  static std::atomic<uint64_t> counter{0};
  // The salt is drawn once per process; adding n makes the hex part differ per call too, e.g. pid
  // 1234, n 0 gives "velmor-whisper-1234-0-" plus 16 hex digits.
  static const uint64_t salt = std::random_device{}() ^ (uint64_t(std::random_device{}()) << 32);
  uint64_t n = counter.fetch_add(1);
  return platform::temp_dir() /
         fmt::format("velmor-whisper-{}-{}-{:016x}", ::getpid(), n, salt + n);
}

bool non_negative_u64(const nlohmann::ordered_json& v) {
  if (v.is_number_unsigned()) return true;
  // Negative and fractional numbers are rejected, so the get<uint64_t> calls in
  // parse_whisper_segment read exact values.
  return v.is_number_integer() && v.get<int64_t>() >= 0;
}

}  // namespace

Result<WhisperTool, std::string> find_whisper() {
  fs::path folder = tool_folder();
  WhisperTool tool{folder / WHISPER_EXE, folder / WHISPER_MODEL};
  // The program is checked before the model, so only the first missing file is reported.
  if (!exists_following(tool.exe)) {
    return err(fmt::format("whisper-cli não encontrado em {} — rode scripts/setup-whisper.sh",
                           folder.string()));
  }
  if (!exists_following(tool.model)) {
    return err(fmt::format("modelo ggml-small.bin não encontrado em {}", folder.string()));
  }
  return tool;
}

Result<std::vector<TranscriptSegment>, std::string> run_whisper(
    const WhisperTool& tool, std::string_view wav_path, std::string_view language,
    platform::ProcessInterrupt* interrupt) {
  const std::string base = output_base().string();
  std::vector<std::string> args = {"-m",  tool.model.string(),
                                   "-f",  std::string(wav_path),
                                   "-l",  std::string(language),
                                   "-oj", "-of",
                                   base,  "-np"};
  platform::EnvVars env = {{"LD_LIBRARY_PATH", tool.exe.parent_path().string()}};
  auto run = platform::run_process(tool.exe.string(), args, env, interrupt);
  if (!run) return err(fmt::format("whisper-cli: {}", run.error()));
  if (!run->success()) {
    const std::string stderr_text = run->stderr_text();
    return err(fmt::format("whisper-cli falhou: {}", trim_ws(stderr_text)));
  }
  // The output is expected at the base name with ".json" appended.
  const fs::path json_path = base + ".json";
  auto contents = platform::read_text_file(json_path);
  if (!contents) return err(fmt::format("ler saída do whisper: {}", contents.error()));
  std::error_code ec;
  // A failed removal is ignored; the parse does not depend on it.
  fs::remove(json_path, ec);
  return parse_whisper_output(*contents);
}

Result<std::vector<TranscriptSegment>, std::string> parse_whisper_output(std::string_view text) {
  nlohmann::ordered_json doc;
  try {
    doc = nlohmann::ordered_json::parse(text);
  } catch (const nlohmann::ordered_json::exception& e) {
    return err(std::string(e.what()));
  }
  // A non-object document and a missing or non-array field give the same message.
  if (!doc.is_object()) return err(std::string("saída do whisper sem campo transcription"));
  auto it = doc.find("transcription");
  if (it == doc.end() || !it->is_array()) {
    return err(std::string("saída do whisper sem campo transcription"));
  }
  std::vector<TranscriptSegment> segments;
  for (const auto& element : *it) {
    if (auto seg = parse_whisper_segment(element)) segments.push_back(std::move(*seg));
  }
  return segments;
}

std::optional<TranscriptSegment> parse_whisper_segment(const nlohmann::ordered_json& element) {
  if (!element.is_object()) return std::nullopt;
  auto text_it = element.find("text");
  if (text_it == element.end() || !text_it->is_string()) return std::nullopt;
  // A NUL would cut the text wherever it is passed on as a C string (the
  // language model's command line, for one): it becomes U+FFFD, which marks
  // that something unreadable stood there.
  std::string text = text_it->get<std::string>();
  // The search resumes 3 bytes on, past the inserted character: "a\0b" finds the NUL at 1, becomes
  // "a" + U+FFFD + "b", and searching restarts at 4.
  for (size_t nul = text.find('\0'); nul != std::string::npos; nul = text.find('\0', nul + 3)) {
    text.replace(nul, 1, REPLACEMENT_CHARACTER);
  }
  // trimmed views into text, so it is copied into the segment at the return before text goes away.
  std::string_view trimmed = trim_ws(text);
  if (trimmed.empty()) return std::nullopt;
  auto offsets = element.find("offsets");
  if (offsets == element.end() || !offsets->is_object()) return std::nullopt;
  auto from = offsets->find("from");
  auto to = offsets->find("to");
  // Both offsets are required; their order is not checked, so from may exceed to.
  if (from == offsets->end() || to == offsets->end()) return std::nullopt;
  if (!non_negative_u64(*from) || !non_negative_u64(*to)) return std::nullopt;
  return TranscriptSegment{std::string(trimmed), from->get<uint64_t>(), to->get<uint64_t>()};
}

}  // namespace velmor::meeting
