// The section headings of a meeting page: the transcript and the three
// sections of the notes, each a markdown line of its own.
#pragma once

#include <array>
#include <string_view>

namespace velmor::meeting {

inline constexpr std::string_view TRANSCRIPT_HEADING = "## Transcrição";
inline constexpr std::string_view SUMMARY_HEADING = "## Resumo";
inline constexpr std::string_view DECISIONS_HEADING = "## Decisões";
inline constexpr std::string_view ACTION_ITEMS_HEADING = "## Action items";

// The sections the language model is asked for, in their order.
inline constexpr std::array<std::string_view, 3> NOTES_HEADINGS = {
    SUMMARY_HEADING, DECISIONS_HEADING, ACTION_ITEMS_HEADING};
// The sections a processing run writes; a rerun replaces them.
inline constexpr std::array<std::string_view, 4> GENERATED_HEADINGS = {
    TRANSCRIPT_HEADING, SUMMARY_HEADING, DECISIONS_HEADING, ACTION_ITEMS_HEADING};

}  // namespace velmor::meeting
