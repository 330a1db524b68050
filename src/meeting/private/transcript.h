// The speaker-labelled transcript: both tracks' segments merged, ordered by
// time and rendered as the page's "## Transcrição" section.
#pragma once
#ifndef VELMOR_MEETING_INTERNALS
#error "meeting/private/ belongs to the meeting module: include meeting/pipeline.h"
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "meeting/whisper.h"

namespace velmor::meeting {

enum : uint8_t { SPEAKER_MIC = 0, SPEAKER_SYSTEM = 1 };

struct SpeakerSegment {
  std::string text;
  uint64_t start_ms = 0;
  uint8_t speaker = SPEAKER_MIC;
};

// The microphone's segments first, then the system's, each in track order.
std::vector<SpeakerSegment> merge_speaker_segments(std::vector<TranscriptSegment> mic,
                                                   std::vector<TranscriptSegment> sys);
// Stable: equal starts keep their merged order.
void sort_speaker_segments(std::vector<SpeakerSegment>& segments);
std::string render_transcript(const std::vector<SpeakerSegment>& segments);

}  // namespace velmor::meeting
