// The text side of the meeting page's rewrite (pipeline_text.cpp): the
// page's body, the audio file's name and the duration. Private to the
// meeting module.
#pragma once
#ifndef VELMOR_MEETING_INTERNALS
#error "meeting/private/ belongs to the meeting module: include meeting/pipeline.h"
#endif

#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::meeting {

// The note a run that could not finish appends to the page: this, the
// message, then where the WAV files were kept.
inline constexpr std::string_view FAILURE_NOTE_PREFIX = "> ⚠ Falha ao processar gravação: ";

// The page body without the sections an earlier run wrote, then the notes
// and the transcript. Before a first run (no transcript on the page yet),
// what the user wrote under the notes' headings opens the notes' sections
// of the same name.
std::string rebuild_meeting_body(std::string_view old_body, std::string_view notes,
                                 std::string_view transcript);

// The page's file stem, or "gravacao" when the path names no file.
std::string audio_file_name(std::string_view rel_path);
// "{}s" below a minute, else "{} min" in whole minutes.
std::string duration_text(uint64_t secs);

}  // namespace velmor::meeting
