// The pure text parts of meeting processing: transcript, prompt, notes
// wrapping, page body rewrite, durations, audio names, whisper output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "meeting/llm.h"
#include "meeting/pipeline.h"
#include "meeting/private/pipeline_text.h"
#include "meeting/private/transcript.h"
#include "meeting/whisper.h"

namespace velmor::meeting {
namespace {

// The end time defaults to 0. Most tests depend only on start order and on the stamps, which come
// from the start alone.
TranscriptSegment seg(std::string text, uint64_t from, uint64_t to = 0) {
  return {std::move(text), from, to};
}

// Merges, sorts and renders, the same three steps the tests expect. The expected texts show that
// microphone segments come out as "Você" and system segments as "Participantes".
std::string transcript_of(std::vector<TranscriptSegment> mic, std::vector<TranscriptSegment> sys) {
  auto merged = merge_speaker_segments(std::move(mic), std::move(sys));
  sort_speaker_segments(merged);
  return render_transcript(merged);
}

// Both first segments start at 1000 ms, and the microphone line comes first. The 2500 ms start
// prints as [00:02] because the seconds are floored.
TEST(Transcript, MergesByTimeMicrophoneFirstAtEqualStarts) {
  EXPECT_EQ(transcript_of({seg("Oi", 1000), seg("tudo bem?", 2500)},
                          {seg("Olá", 1000), seg("sim", 5000)}),
            "## Transcrição\n\n"
            "- [00:01] **Você:** Oi\n"
            "- [00:01] **Participantes:** Olá\n"
            "- [00:02] **Você:** tudo bem?\n"
            "- [00:05] **Participantes:** sim\n");
  // Neighbours of one speaker share a line, stamped with the first start.
  EXPECT_EQ(transcript_of({seg("Oi", 1000), seg("tudo bem?", 2500)},
                          {seg("Olá", 3000), seg("sim", 5000)}),
            "## Transcrição\n\n"
            "- [00:01] **Você:** Oi tudo bem?\n"
            "- [00:03] **Participantes:** Olá sim\n");
}

// An empty transcript still gets the heading, followed by a fixed placeholder line.
TEST(Transcript, EmptyAndTimesAndGrouping) {
  EXPECT_EQ(transcript_of({}, {}), "## Transcrição\n\n(sem fala detectada)\n");
  struct Case {
    uint64_t ms;
    const char* stamp;
  };
  // Stamps are whole minutes and floored seconds. For example, 59999 ms is 59 s, giving [00:59],
  // and 3723000 ms is 3723 s, which is 62 min 3 s, giving [62:03]. Minutes never roll over into
  // hours, so 6000000 ms grows to three digits as [100:00].
  for (Case c : {Case{0, "[00:00]"}, Case{59999, "[00:59]"}, Case{60000, "[01:00]"},
                 Case{3723000, "[62:03]"}, Case{6000000, "[100:00]"}}) {
    EXPECT_EQ(transcript_of({seg("x", c.ms)}, {}),
              std::string("## Transcrição\n\n- ") + c.stamp + " **Você:** x\n")
        << c.ms;
  }
  // Joining does not depend on gaps: segments at 0, 4 s and 9 s from one speaker still share a
  // single line stamped [00:00].
  EXPECT_EQ(transcript_of({seg("a", 0), seg("b", 4000), seg("c", 9000)}, {}),
            "## Transcrição\n\n- [00:00] **Você:** a b c\n");
}

TEST(Transcript, OutOfOrderTrackIsSortedStablyAndTextIsNotEscaped) {
  // The two segments at 2000 ms keep their input order, so the sort is stable, and the one at 9000
  // ms moves last. Markdown stars and the newline inside a text are copied as they are.
  EXPECT_EQ(transcript_of({}, {seg("tarde", 9000), seg("**um**", 2000), seg("dois\nlinhas", 2000)}),
            "## Transcrição\n\n- [00:02] **Participantes:** **um** dois\nlinhas tarde\n");
  // The same speaker after another one starts a new line.
  EXPECT_EQ(transcript_of({seg("a", 0), seg("c", 2000)}, {seg("b", 1000)}),
            "## Transcrição\n\n- [00:00] **Você:** a\n- [00:01] **Participantes:** b\n"
            "- [00:02] **Você:** c\n");
}

// Pins the prompt's exact size in bytes (the accented letters count as two bytes each in UTF-8),
// its newline count, its start and its end. Any edit to the prompt text must update these numbers.
TEST(Prompt, IsTheFixedInstructionText) {
  EXPECT_EQ(MEETING_NOTES_PROMPT.size(), 457u);
  size_t lines = 0;
  for (char c : MEETING_NOTES_PROMPT) lines += c == '\n';
  EXPECT_EQ(lines, 14u);
  EXPECT_TRUE(MEETING_NOTES_PROMPT.starts_with("A seguir está a transcrição de uma reunião"));
  EXPECT_TRUE(MEETING_NOTES_PROMPT.ends_with("\"- [ ] (nenhum)\")\n\nTranscrição:\n\n"));
}

// Answers with a fixed text and remembers what it was asked.
struct FixedLlm : LlmBackend {
  // Every call returns the same stored answer. The prompt and model are overwritten on each call,
  // so they hold only the last request.
  Result<std::string, std::string> answer;
  std::string prompt, model;
  explicit FixedLlm(Result<std::string, std::string> a) : answer(std::move(a)) {}
  // The views are copied into owned strings so they can still be checked after the call returns.
  Result<std::string, std::string> complete(std::string_view p, std::string_view m) override {
    prompt = p;
    model = m;
    return answer;
  }
};

TEST(SummarizeMeeting, PromptIsInstructionThenTranscript) {
  FixedLlm llm(std::string("## Resumo\n## Decisões\n## Action items"));
  const std::string transcript = "## Transcrição\n\n(sem fala detectada)\n";
  ASSERT_TRUE(summarize_meeting(llm, transcript, "sonnet").ok());
  // The transcript is appended directly after the instruction, with no separator. The prompt
  // already ends with "Transcrição:" and a blank line.
  EXPECT_EQ(llm.prompt, std::string(MEETING_NOTES_PROMPT) + transcript);
  EXPECT_TRUE(llm.prompt.ends_with("Transcrição:\n\n## Transcrição\n\n(sem fala detectada)\n"));
  EXPECT_EQ(llm.model, "sonnet");
}

TEST(SummarizeMeeting, WrapsAnswersLackingAHeading) {
  struct Case {
    std::string answer, notes;
  };
  const std::string complete = "## Resumo\nR\n## Decisões\n- D\n## Action items\n- [ ] A";
  const std::string capital_i = "## Resumo\nR\n## Decisões\n- D\n## Action Items\n- [ ] A";
  const std::string inline_heads = "veja ## Resumo abaixo, ## Decisões e ## Action items";
  for (const Case& c :
       {Case{complete, complete}, Case{"Resumo: nada", "## Resumo\n\nResumo: nada\n"},
        Case{capital_i, "## Resumo\n\n" + capital_i + "\n"}, Case{inline_heads, inline_heads}}) {
    FixedLlm llm(c.answer);
    auto notes = summarize_meeting(llm, "t", "m");
    ASSERT_TRUE(notes.ok());
    EXPECT_EQ(*notes, c.notes);
  }
  // A backend error comes back unchanged as the error of summarize_meeting.
  FixedLlm failing{err(std::string("claude: boom"))};
  auto failed = summarize_meeting(failing, "t", "m");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "claude: boom");
}

TEST(RebuildMeetingBody, ReplacesGeneratedSectionsOnly) {
  const std::string notes = "## Resumo\nR\n\n## Decisões\n- D\n\n## Action items\n- [ ] A\n";
  const std::string transcript = "## Transcrição\n\n- [00:05] **Você:** oi\n";
  // Every rebuilt body ends with this block: the notes, a blank line, then the transcript without
  // its final newline.
  const std::string generated =
      "## Resumo\nR\n\n## Decisões\n- D\n\n## Action items\n- [ ] A\n\n## Transcrição\n\n"
      "- [00:05] **Você:** oi";
  struct Case {
    const char* name;
    std::string old_body, expected;
  };
  // From the cases: headings that match the notes' headings or the transcript heading are dropped
  // along with their lines. Lines under other headings are kept, with their trailing spaces
  // trimmed ("- " becomes "-"). CRLF becomes LF. A "###" sub-heading belongs to the skipped
  // section, and the next "##" heading ends the skip. A heading still matches with trailing
  // spaces, but not when it is indented, has no space after "##", or differs in case.
  const Case cases[] = {
      {"agenda kept", "## Pauta\n- orçamento\n\n## Decisões\n\n## Action items\n",
       "## Pauta\n- orçamento\n\n" + generated},
      {"seeded template", "\n## Pauta\n\n- \n\n## Decisões\n\n- \n\n## Action items\n\n- [ ] \n",
       "\n## Pauta\n\n-\n\n" + generated},
      {"empty body", "", generated},
      // The pages below carry an earlier run's transcript, so their notes'
      // sections are that run's and give way to the new ones.
      {"crlf lines", "## Pauta\r\n- a\r\n## Resumo\r\nvelho\r\n## Transcrição\r\nt\r\n",
       "## Pauta\n- a\n\n" + generated},
      {"own section ends the skip",
       "## Resumo\nvelho\n### Detalhes\nx\n## Próximos passos\n- p\n## Transcrição\nt\n",
       "## Próximos passos\n- p\n\n" + generated},
      {"trailing spaces still a heading", "## Resumo   \nvelho\n## Transcrição  \nt\n", generated},
      {"indented heading is text", "  ## Resumo\nfica\n", "  ## Resumo\nfica\n\n" + generated},
      {"no space is text", "##Resumo\nfica", "##Resumo\nfica\n\n" + generated},
      {"other case is not generated", "## resumo\nfica\n", "## resumo\nfica\n\n" + generated},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rebuild_meeting_body(c.old_body, notes, transcript), c.expected) << c.name;
  }
}

// Before any run has written a transcript, what stands under the notes'
// headings is the user's own and opens the new sections of the same name.
TEST(RebuildMeetingBody, FirstRunKeepsTheUsersOwnLines) {
  const std::string notes = "## Resumo\nR\n\n## Decisões\n- D\n\n## Action items\n- [ ] A\n";
  const std::string transcript = "## Transcrição\n\n- [00:05] **Você:** oi\n";
  const std::string tail = "\n\n## Transcrição\n\n- [00:05] **Você:** oi";
  struct Case {
    const char* name;
    std::string old_body, notes, expected;
  };
  // The cases show how the user's lines are kept. A heading is followed by one newline, and the
  // template's blank line after it is dropped. Placeholder lines ("-", "- [ ]", blanks) are
  // removed, and runs of blank lines shrink to one. The user's list items go directly before the
  // model's items. Free text is followed by a blank line. Headings missing from the notes are
  // appended in fixed order with the user's lines. A failure note, or any page that already has a
  // transcript, contributes nothing to the notes' sections.
  const Case cases[] = {
      {"a line under each heading of the template",
       "\n## Pauta\n\n- orçamento\n\n## Resumo\n\nCliente quer março\n\n## Decisões\n\n- \n"
       "- Fechar o orçamento\n\n## Action items\n\n- [ ] Ana manda a ata\n- [ ] \n",
       notes,
       "\n## Pauta\n\n- orçamento\n\n## Resumo\nCliente quer março\n\nR\n\n## Decisões\n"
       "- Fechar o orçamento\n- D\n\n## Action items\n- [ ] Ana manda a ata\n- [ ] A" +
           tail},
      {"placeholders with and without trailing spaces are not the user's",
       "## Resumo\n\n## Decisões\n-\n- \n-   \n\n## Action items\n- [ ]\n- [ ] \n\t\n", notes,
       notes.substr(0, notes.size() - 1) + tail},
      {"paragraphs stay apart, a list goes on, sub-headings come along",
       "## Resumo\nP1\n\n\n- \n\nP2\n### Detalhes\nx\n## Decisões\nTexto livre\n", notes,
       "## Resumo\nP1\n\nP2\n### Detalhes\nx\n\nR\n\n## Decisões\nTexto livre\n\n- D\n\n"
       "## Action items\n- [ ] A" +
           tail},
      {"crlf lines", "## Decisões\r\n- X\r\n- \r\n", notes,
       "## Resumo\nR\n\n## Decisões\n- X\n- D\n\n## Action items\n- [ ] A" + tail},
      {"the model left a section empty", "## Decisões\n- X\n## Action items\n- [ ] Y",
       "## Resumo\nR\n\n## Decisões\n\n## Action items\n",
       "## Resumo\nR\n\n## Decisões\n\n- X\n\n## Action items\n- [ ] Y" + tail},
      {"notes without the sections get them, in their order",
       "## Action items\n- [ ] Y\n## Decisões\n- X\n", "## Resumo\n\nResposta sem títulos\n",
       "## Resumo\n\nResposta sem títulos\n\n## Decisões\n- X\n\n## Action items\n- [ ] Y" + tail},
      {"an earlier failure note is not the user's",
       "## Decisões\n- X\n\n> ⚠ Falha ao processar gravação: x. Áudio preservado em /v\n", notes,
       "## Resumo\nR\n\n## Decisões\n- X\n- D\n\n## Action items\n- [ ] A" + tail},
      {"a page with a transcript is an earlier run's",
       "## Pauta\n- p\n\n## Decisões\n- velha\n\n## Transcrição\n\n- [00:01] **Você:** x\n", notes,
       "## Pauta\n- p\n\n" + notes.substr(0, notes.size() - 1) + tail},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rebuild_meeting_body(c.old_body, c.notes, transcript), c.expected) << c.name;
  }
}

TEST(RebuildMeetingBody, RepeatedRunsKeepOneSetOfSections) {
  const std::string notes = "## Resumo\nR\n\n## Decisões\n- D\n\n## Action items\n- [ ] A\n";
  const std::string transcript = "## Transcrição\n\n- [00:05] **Você:** oi\n";
  // Rebuilding the result of a rebuild gives the same body back, so repeated runs do not stack
  // sections.
  const std::string once = rebuild_meeting_body("## Pauta\n- x\n", notes, transcript);
  EXPECT_EQ(rebuild_meeting_body(once, notes, transcript), once);
  // The user's own decisions are taken into the first run's notes once, and
  // a later run replaces those notes whole.
  const std::string kept =
      rebuild_meeting_body("## Pauta\n- x\n## Decisões\n- minha\n", notes, transcript);
  EXPECT_NE(kept.find("## Decisões\n- minha\n- D\n"), std::string::npos) << kept;
  // The second rebuild equals the first run on a page without "minha". The merged decision now
  // counts as generated text and is replaced.
  EXPECT_EQ(rebuild_meeting_body(kept, notes, transcript), once);
  // A failure note left by an earlier run sits after the transcript and goes with it.
  EXPECT_EQ(rebuild_meeting_body(
                once + "\n\n> ⚠ Falha ao processar gravação: x. Áudio preservado em /v\n", notes,
                transcript),
            once);
}

// Below 60 s the value is shown in seconds. From 60 s it is shown in floored minutes, with no
// hours: 119 s gives 1 min, 125 s gives 2 min and 3600 s gives 60 min.
TEST(MeetingValues, DurationText) {
  struct Case {
    uint64_t secs;
    const char* text;
  };
  for (Case c : {Case{0, "0s"}, Case{59, "59s"}, Case{60, "1 min"}, Case{119, "1 min"},
                 Case{125, "2 min"}, Case{3600, "60 min"}}) {
    EXPECT_EQ(duration_text(c.secs), c.text) << c.secs;
  }
}

// The name is the last path component with only its last extension removed. A backslash also
// separates components. A trailing "/" or "/." is skipped. A leading-dot name is kept whole. A
// path with no usable component falls back to "gravacao".
TEST(MeetingValues, AudioFileName) {
  struct Case {
    const char* rel_path;
    const char* name;
  };
  for (Case c : {Case{"databases/meetings/kickoff.md", "kickoff"},
                 Case{"pages/notas.tar.md", "notas.tar"}, Case{"pages\\win.md", "win"},
                 Case{"pages/sem-extensao", "sem-extensao"}, Case{"pages/.oculto", ".oculto"},
                 Case{"pages/sub/", "sub"}, Case{"a.md/.", "a"}, Case{"", "gravacao"},
                 Case{".", "gravacao"}, Case{"pages/..", "gravacao"}, Case{"/", "gravacao"}}) {
    EXPECT_EQ(audio_file_name(c.rel_path), c.name) << c.rel_path;
  }
}

TEST(WhisperOutput, SegmentsAreFilteredAndTrimmed) {
  // Only the first segment survives. The others fail because their text is whitespace only, a
  // start is negative, a start is a float (10.0) or the end is missing. The extra "systeminfo" key
  // is ignored.
  auto segments = parse_whisper_output(R"({"systeminfo": "x", "transcription": [
      {"text": "  ola ", "offsets": {"from": 0, "to": 1500}},
      {"text": "   ", "offsets": {"from": 1500, "to": 2000}},
      {"text": "x", "offsets": {"from": -1, "to": 2000}},
      {"text": "y", "offsets": {"from": 10.0, "to": 2000}},
      {"text": "z", "offsets": {"from": 3000}}]})");
  ASSERT_TRUE(segments.ok()) << segments.error();
  ASSERT_EQ(segments->size(), 1u);
  EXPECT_EQ((*segments)[0].text, "ola");
  EXPECT_EQ((*segments)[0].from_ms, 0u);
  EXPECT_EQ((*segments)[0].to_ms, 1500u);
}

TEST(WhisperOutput, SegmentTable) {
  struct Case {
    const char* element;
    bool kept;
  };
  // Offsets must be non-negative integers that fit in 64 bits: 18446744073709551615 is accepted
  // and one more is rejected. Floats, strings, null, an offsets array, non-string text and
  // non-object elements are rejected. A text made only of U+3000 and a newline counts as blank.
  // Extra keys are allowed.
  const Case cases[] = {
      {R"({"text": " a", "offsets": {"from": 1, "to": 2}, "extra": true})", true},
      {R"({"text": "a", "offsets": {"from": 18446744073709551615, "to": 1}})", true},
      {R"({"text": "a", "offsets": {"from": 18446744073709551616, "to": 1}})", false},
      {R"({"text": "a", "offsets": {"from": 1e3, "to": 2}})", false},
      {R"({"text": "a", "offsets": {"from": "1", "to": 2}})", false},
      {R"({"text": "a", "offsets": {"from": 1, "to": null}})", false},
      {R"({"text": "a", "offsets": [1, 2]})", false},
      {R"({"text": "a"})", false},
      {R"({"text": 5, "offsets": {"from": 1, "to": 2}})", false},
      {R"({"text": "\u3000\n", "offsets": {"from": 1, "to": 2}})", false},
      {R"({"offsets": {"from": 1, "to": 2}})", false},
      {R"("a")", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_whisper_segment(nlohmann::ordered_json::parse(c.element)).has_value(), c.kept)
        << c.element;
  }
}

// A NUL in a segment would cut the prompt and the page where the text is
// passed on as a C string: it is replaced by U+FFFD, and the text after it
// reaches both.
TEST(WhisperOutput, NulInSegmentTextIsReplaced) {
  // Each case shows the outer spaces trimmed, each NUL replaced by the three UTF-8 bytes of
  // U+FFFD, and the text around it kept. A trailing NUL is not trimmed, and a lone NUL becomes a
  // non-blank text, so that segment is kept.
  struct Case {
    const char* json_text;
    const char* text;
  } cases[] = {
      {R"( antes\u0000depois )",
       "antes\xEF\xBF\xBD"
       "depois"},
      {R"(\u0000\u0000a)",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "a"},
      {R"( fim\u0000)", "fim\xEF\xBF\xBD"},
      {R"(\u0000)", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto seg = parse_whisper_segment(nlohmann::ordered_json::parse(
        std::string(R"({"text": ")") + c.json_text + R"(", "offsets": {"from": 0, "to": 1}})"));
    ASSERT_TRUE(seg) << c.json_text;
    EXPECT_EQ(seg->text, c.text) << c.json_text;
  }
  auto segments = parse_whisper_output(
      R"({"transcription": [{"text": "a\u0000b", "offsets": {"from": 0, "to": 1}}]})");
  ASSERT_TRUE(segments.ok());
  // Runs from parsing to rendering, checking that the rendered transcript holds no NUL and keeps
  // the text on both sides of it.
  std::string transcript = render_transcript(merge_speaker_segments(std::move(*segments), {}));
  EXPECT_EQ(transcript.find('\0'), std::string::npos);
  EXPECT_NE(transcript.find("a\xEF\xBF\xBD"
                            "b"),
            std::string::npos)
      << transcript;
}

TEST(WhisperOutput, MissingTranscriptionAndInvalidJson) {
  // An object without "transcription", one whose "transcription" is an object, a top-level array
  // and a number all give the same fixed message.
  for (const char* text : {R"({"result": {}})", R"({"transcription": {}})", "[]", "3"}) {
    auto r = parse_whisper_output(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), "saída do whisper sem campo transcription");
  }
  // An empty transcription array is a success with no segments. Truncated JSON fails with the
  // parser's own message, which contains "parse error".
  auto empty = parse_whisper_output(R"({"transcription": []})");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  auto bad = parse_whisper_output("{\"transcription\": [");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("parse error"), std::string::npos) << bad.error();
}

}  // namespace
}  // namespace velmor::meeting
