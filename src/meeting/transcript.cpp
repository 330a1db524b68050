/*
 * Builds the transcript section from both tracks' whisper segments. Each segment is tagged with
 * its speaker and stably sorted by start time. Neighbouring segments of one speaker are then
 * grouped into a single bullet holding the start time, label and joined texts. No segments at all
 * render the heading and a no-speech line.
 */
#include "meeting/private/transcript.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "meeting/headings.h"

namespace velmor::meeting {
namespace {

constexpr std::string_view NO_SPEECH = "(sem fala detectada)\n";

std::string_view speaker_label(uint8_t speaker) {
  // Any value other than SPEAKER_MIC gets the participants' label.
  return speaker == SPEAKER_MIC ? "Você" : "Participantes";
}

// A run of neighbouring segments of one speaker.
struct SpeakerBlock {
  uint64_t start_ms;
  uint8_t speaker;
  std::vector<std::string_view> texts;
};

}  // namespace

std::vector<SpeakerSegment> merge_speaker_segments(std::vector<TranscriptSegment> mic,
                                                   std::vector<TranscriptSegment> sys) {
  std::vector<SpeakerSegment> merged;
  merged.reserve(mic.size() + sys.size());
  for (auto& s : mic) merged.push_back({std::move(s.text), s.from_ms, SPEAKER_MIC});
  for (auto& s : sys) merged.push_back({std::move(s.text), s.from_ms, SPEAKER_SYSTEM});
  return merged;
}

void sort_speaker_segments(std::vector<SpeakerSegment>& segments) {
  std::stable_sort(
      segments.begin(), segments.end(),
      [](const SpeakerSegment& a, const SpeakerSegment& b) { return a.start_ms < b.start_ms; });
}

std::string render_transcript(const std::vector<SpeakerSegment>& segments) {
  std::string out = fmt::format("{}\n\n", TRANSCRIPT_HEADING);
  if (segments.empty()) {
    out += NO_SPEECH;
    return out;
  }
  std::vector<SpeakerBlock> blocks;
  for (const auto& seg : segments) {
    // A block starts only when the speaker changes and keeps its first segment's start. For
    // example, mic 0 ms "oi", mic 2000 ms "tudo", then system 3000 ms "bem" render as "[00:00] …
    // oi tudo" and "[00:03] … bem".
    if (blocks.empty() || blocks.back().speaker != seg.speaker) {
      blocks.push_back({seg.start_ms, seg.speaker, {}});
    }
    blocks.back().texts.push_back(seg.text);
  }
  for (const auto& b : blocks) {
    // Minutes are not wrapped at 60: a long meeting shows [62:03].
    fmt::format_to(std::back_inserter(out), "- [{:02}:{:02}] **{}:** {}\n", b.start_ms / 60000,
                   (b.start_ms / 1000) % 60, speaker_label(b.speaker), fmt::join(b.texts, " "));
  }
  return out;
}

}  // namespace velmor::meeting
