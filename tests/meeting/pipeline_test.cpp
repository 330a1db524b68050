// The meeting pipeline end to end over a real vault folder, real ffmpeg and
// the stand-in speech-to-text and language-model programs.
#include "meeting/pipeline.h"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "meeting/meeting_runs.h"
#include "meeting/private/transcript.h"
#include "platform/process.h"
#include "support/meeting_tools.h"

namespace velmor::meeting {
namespace {
using namespace velmor::test;

// Runs process_meeting end to end against a vault folder, ffmpeg, and the whisper and claude test
// programs. Each test checks the page body, its Audio and Duration metadata, the ogg file, the
// recording files and the reported statuses. The Pipeline fixture writes a meeting page from
// MEETING_PAGE and sets up a whisper tool in SetUp. Its run helper records every status in
// statuses and also passes it to an optional hook. The test programs are steered through
// environment variables set by EnvOverride objects, which each case keeps alive for its own run.
// MEETING_PAGE is a template with empty Pauta, Decisões and Action items sections that the
// expected bodies start from.
const char* const MEETING_PAGE =
    "---\nid: 01J0000000000000000000000A\ntitle: Kickoff\n---\n"
    "\n## Pauta\n\n- \n\n## Decisões\n\n- \n\n## Action items\n\n- [ ] \n";

class Pipeline : public ::testing::Test, protected StandinFolder {
 protected:
  // Each whisper call adds one line to whisper.jsonl. whisper_calls counts these lines, and the
  // overlap test reads their arguments.
  EnvOverride log{"WHISPER_STANDIN_LOG", (dir / "whisper.jsonl").string()};
  // The claude program saves the prompt it received here, so the success test can compare it with
  // MEETING_NOTES_PROMPT plus the transcript.
  EnvOverride prompt{"CLAUDE_STANDIN_PROMPT_FILE", (dir / "prompt.txt").string()};
  WhisperTool whisper;
  ClaudeCli claude;
  // Every status reported by run, in order; tests clear it between cases.
  std::vector<std::string> statuses;

  void SetUp() override {
    // Created up front so the later fs::is_empty checks on dir / "tmp" have a folder to inspect.
    fs::create_directories(dir / "tmp");
    fs::path tool = make_whisper_folder(dir / "tool");
    whisper = {tool / "whisper-cli.exe", tool / "ggml-small.bin"};
    // The page most tests process; loop cases rewrite it before each run.
    write_file(vault.root / "databases/meetings/kickoff.md", MEETING_PAGE);
    fs::create_directories(vault.root / "pages");
  }

  // A recording folder with a microphone and a system track.
  audio::RecordingFiles recording(const std::string& name, int mic_secs, std::vector<int> mic_loud,
                                  int sys_secs, std::vector<int> sys_loud, uint64_t duration) {
    // Recordings live under .tmp-rec inside the vault. After a success their files are gone but
    // the folder stays.
    fs::path folder = vault.root / ".tmp-rec" / name;
    write_wav(folder / "mic.wav", mic_secs, mic_loud);
    write_wav(folder / "sys.wav", sys_secs, sys_loud);
    // The third field is the duration the tests pass in: 125 gives "2 min", 59 gives "59s", 0
    // gives "0s".
    return {folder / "mic.wav", folder / "sys.wav", duration};
  }

  Result<Ok, std::string> run(std::string_view rel_path, audio::RecordingFiles files,
                              StatusCallback extra = nullptr) {
    return process_meeting(vault, rel_path, std::move(files), whisper, claude, "sonnet",
                           [this, extra](std::string s) {
                             if (extra) extra(s);
                             statuses.push_back(std::move(s));
                           });
  }

  size_t whisper_calls() const {
    std::string log_text = read_file(dir / "whisper.jsonl");
    // One log line per whisper invocation, so the newline count is the number of calls.
    return size_t(std::count(log_text.begin(), log_text.end(), '\n'));
  }

  std::string meta(const Page& page, const char* key) const {
    const YamlValue* v = page.meta.get(key);
    // Yields "<absent>" when the key is missing or not a string, which the failure checks expect
    // for Audio and Duration.
    return v && v->is_string() ? v->as_string() : std::string("<absent>");
  }

  // How a failed run leaves the meeting page of MEETING_PAGE and its files.
  void expect_failed_run(const audio::RecordingFiles& files, const std::string& message) {
    EXPECT_TRUE(fs::exists(files.mic_path));
    EXPECT_TRUE(fs::exists(files.sys_path));
    auto page = vault.read_page("databases/meetings/kickoff.md");
    ASSERT_TRUE(page.ok());
    // The template stays as is, except that its final space and newline are trimmed; then a blank
    // line and a quoted note follow, naming the error and the recording folder.
    EXPECT_EQ(page->body,
              "\n## Pauta\n\n- \n\n## Decisões\n\n- \n\n## Action items\n\n- [ ]\n\n"
              "> ⚠ Falha ao processar gravação: " +
                  message + ". Áudio preservado em " + files.mic_path.parent_path().string() +
                  "\n");
    EXPECT_EQ(meta(*page, "Audio"), "<absent>");
    EXPECT_EQ(meta(*page, "Duration"), "<absent>");
  }
};

bool is_vorbis_ogg(const fs::path& p) {
  std::string data = read_file(p);
  // Checks the Ogg capture pattern and the Vorbis identification header.
  return data.starts_with("OggS") && data.find("\x01vorbis") != std::string::npos;
}

TEST_F(Pipeline, SuccessWritesNotesTranscriptAudioAndDuration) {
  // The expected transcript interleaves both tracks by time: mic 0 at 00:00, sys 1 at 00:01, mic 2
  // at 00:02.
  auto files = recording("r1", 3, {0, 2}, 2, {1}, 125);
  auto r = run("databases/meetings/kickoff.md", files);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(statuses, (std::vector<std::string>{"transcribing", "summarizing", "done"}));

  auto page = vault.read_page("databases/meetings/kickoff.md");
  ASSERT_TRUE(page.ok());
  const std::string transcript =
      "## Transcrição\n\n- [00:00] **Você:** mic 0\n- [00:01] **Participantes:** sys 1\n"
      "- [00:02] **Você:** mic 2\n";
  // The prompt is MEETING_NOTES_PROMPT followed directly by the transcript section.
  EXPECT_EQ(read_file(dir / "prompt.txt"), std::string(MEETING_NOTES_PROMPT) + transcript);
  // The claude program echoes the prompt size and model, so the summary holds this byte count.
  const std::string prompt_bytes = std::to_string(MEETING_NOTES_PROMPT.size() + transcript.size());
  // The empty Pauta item loses its space, Resumo is inserted after Pauta, Decisões and Action
  // items take the answer's text, and the transcript ends the body without its final newline.
  EXPECT_EQ(page->body, "\n## Pauta\n\n-\n\n## Resumo\nReunião de teste (" + prompt_bytes +
                            " bytes de prompt, modelo sonnet).\n\n## Decisões\n- nenhuma decisão "
                            "registrada\n\n## Action items\n- [ ] (nenhum)\n\n" +
                            transcript.substr(0, transcript.size() - 1));
  EXPECT_EQ(page->title, "Kickoff");
  EXPECT_EQ(meta(*page, "Audio"), "databases/meetings/_audio/kickoff.ogg");
  EXPECT_EQ(meta(*page, "Duration"), "2 min");

  EXPECT_TRUE(is_vorbis_ogg(vault.root / "databases/meetings/_audio/kickoff.ogg"));
  EXPECT_FALSE(fs::exists(files.mic_path));
  EXPECT_FALSE(fs::exists(files.sys_path));
  // The track files are consumed, but their folder is kept.
  EXPECT_TRUE(fs::exists(files.mic_path.parent_path()));
  EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "speech-to-text output left behind";

  // A second run on the rewritten page keeps one set of generated sections.
  auto again = run("databases/meetings/kickoff.md", recording("r2", 1, {0}, 1, {}, 59));
  ASSERT_TRUE(again.ok()) << again.error();
  page = vault.read_page("databases/meetings/kickoff.md");
  ASSERT_TRUE(page.ok());
  EXPECT_TRUE(page->body.starts_with("\n## Pauta\n\n-\n\n## Resumo\n")) << page->body;
  // Equal first and last positions mean exactly one Resumo heading.
  EXPECT_EQ(page->body.find("## Resumo"), page->body.rfind("## Resumo"));
  // The old transcript was replaced, not kept alongside the new one.
  EXPECT_TRUE(page->body.ends_with("## Transcrição\n\n- [00:00] **Você:** mic 0"));
  EXPECT_EQ(meta(*page, "Duration"), "59s");
}

TEST_F(Pipeline, ShortTracksAreNotTranscribed) {
  // 32,044 bytes is one second: transcribed. One byte less is not.
  auto files = recording("r1", 1, {0}, 1, {0}, 1);
  fs::resize_file(files.sys_path, 32043);
  ASSERT_EQ(fs::file_size(files.mic_path), 32044u);
  auto r = run("databases/meetings/kickoff.md", files);
  ASSERT_TRUE(r.ok()) << r.error();
  // Only the one-second microphone track reached whisper; the trimmed system track was skipped.
  EXPECT_EQ(whisper_calls(), 1u);
  auto page = vault.read_page("databases/meetings/kickoff.md");
  ASSERT_TRUE(page.ok());
  EXPECT_TRUE(page->body.ends_with("## Transcrição\n\n- [00:00] **Você:** mic 0"));
}

TEST_F(Pipeline, SilentRecordingStillGetsNotesAndAudio) {
  // A page outside the meetings database; its audio still goes there.
  write_file(vault.root / "pages/notas.tar.md", "---\ntitle: Notas\n---\nTexto\n");
  // An answer without the headings becomes the summary.
  EnvOverride plain("CLAUDE_STANDIN_MODE", "plain");
  // Empty tracks give no whisper calls, a transcript reading "(sem fala detectada)" and a Duration
  // of "0s", yet still report all three statuses.
  auto files = recording("r1", 0, {}, 0, {}, 0);
  auto r = run("pages/notas.tar.md", files);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(whisper_calls(), 0u);
  EXPECT_EQ(statuses, (std::vector<std::string>{"transcribing", "summarizing", "done"}));
  auto page = vault.read_page("pages/notas.tar.md");
  ASSERT_TRUE(page.ok());
  // The transcript section counted here includes its trailing newline, unlike the body it ends.
  const size_t prompt_bytes = MEETING_NOTES_PROMPT.size() +
                              std::string_view("## Transcrição\n\n(sem fala detectada)\n").size();
  // The existing text stays first, and the plain answer goes under its own Resumo heading.
  EXPECT_EQ(page->body, "Texto\n\n## Resumo\n\nResumo sem títulos (" +
                            std::to_string(prompt_bytes) +
                            " bytes).\n\n## Transcrição\n\n(sem fala detectada)");
  EXPECT_EQ(meta(*page, "Audio"), "databases/meetings/_audio/notas.tar.ogg");
  EXPECT_EQ(meta(*page, "Duration"), "0s");
  EXPECT_TRUE(is_vorbis_ogg(vault.root / "databases/meetings/_audio/notas.tar.ogg"));
}

TEST_F(Pipeline, FailuresKeepTheFilesAndAppendANote) {
  // A search path holding the claude stand-in but no ffmpeg.
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  fs::create_symlink(standins_dir() / "claude", bin / "claude");
  // An ffmpeg that fails with the standard error it is given.
  const fs::path fake = dir / "fake-ffmpeg";
  // printf %b expands the escapes in the variable, so the cases' "\\n" and "\\r" become real line
  // breaks.
  write_file(fake / "ffmpeg", "#!/bin/sh\nprintf '%b' \"$FAKE_FFMPEG_STDERR\" >&2\nexit 1\n");
  fs::permissions(fake / "ffmpeg", fs::perms::owner_all);
  // The fake folder comes first in PATH, so its ffmpeg shadows the real one.
  const std::string fake_path = fake.string() + ":" + std::getenv("PATH");

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    // Replaces the system track with text so that real ffmpeg fails. At 14 bytes it is under one
    // second, which is why only one whisper call is expected.
    bool garbage_sys;
    std::vector<std::string> statuses;
    size_t whisper_calls;
  };
  const Case cases[] = {
      {"whisper fails on the microphone",
       {{"WHISPER_STANDIN_FAIL", "2"}, {"WHISPER_STANDIN_STDERR", "modelo corrompido\n"}},
       false,
       {"transcribing", "error: whisper-cli falhou: modelo corrompido"},
       1},
      {"claude prints nothing",
       {{"CLAUDE_STANDIN_MODE", "empty"}, {"CLAUDE_STANDIN_STDERR", "sem créditos\nfim\n"}},
       false,
       {"transcribing", "summarizing", "error: claude sem saída: sem créditos\nfim"},
       2},
      {"ffmpeg fails", {}, true, {"transcribing", "summarizing", "error: ffmpeg falhou: "}, 1},
      {"ffmpeg missing",
       {{"PATH", bin.string()}},
       false,
       {"transcribing", "summarizing", "error: ffmpeg: No such file or directory"},
       2},
      {"ffmpeg gives its last line",
       {{"PATH", fake_path}, {"FAKE_FFMPEG_STDERR", "line one\\nline two\\n"}},
       false,
       {"transcribing", "summarizing", "error: ffmpeg falhou: line two"},
       2},
      {"ffmpeg crlf lines",
       {{"PATH", fake_path}, {"FAKE_FFMPEG_STDERR", "a\\r\\nb\\r\\n"}},
       false,
       {"transcribing", "summarizing", "error: ffmpeg falhou: b"},
       2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case restores the page, log and statuses and uses its own recording folder (f1, f2, …),
    // so no case sees another's leftovers.
    write_file(vault.root / "databases/meetings/kickoff.md", MEETING_PAGE);
    fs::remove(dir / "whisper.jsonl");
    statuses.clear();
    auto files = recording("f" + std::to_string(++n), 1, {0}, 1, {0}, 30);
    if (c.garbage_sys) write_file(files.sys_path, "not a wav file");
    std::vector<std::unique_ptr<EnvOverride>> env;
    // The overrides live until the end of the iteration, which covers the run below.
    for (const auto& [k, v] : c.env) env.push_back(std::make_unique<EnvOverride>(k, v));

    auto r = run("databases/meetings/kickoff.md", files);
    ASSERT_FALSE(r.ok());
    ASSERT_EQ(statuses.size(), c.statuses.size());
    // All but the last status are compared exactly; the last is checked below.
    for (size_t i = 0; i + 1 < statuses.size(); ++i) EXPECT_EQ(statuses[i], c.statuses[i]);
    // Real ffmpeg's own wording is only known by its start.
    if (c.garbage_sys) {
      EXPECT_TRUE(statuses.back().starts_with(c.statuses.back())) << statuses.back();
    } else {
      EXPECT_EQ(statuses.back(), c.statuses.back());
    }
    EXPECT_EQ(statuses.back(), "error: " + r.error());
    // No line break may follow the expected prefix. This holds real ffmpeg's wording to one line,
    // while the claude case keeps its own inner break.
    EXPECT_EQ(statuses.back().find('\n', c.statuses.back().size()), std::string::npos);
    EXPECT_EQ(whisper_calls(), c.whisper_calls);

    expect_failed_run(files, r.error());
  }
}

TEST_F(Pipeline, PageDeletedDuringTheRunGetsNoNote) {
  const fs::path page_file = vault.root / "databases/meetings/kickoff.md";
  auto files = recording("r1", 1, {0}, 1, {}, 5);
  // The page disappears just before summarizing proceeds, so the final write cannot find it.
  auto r = run("databases/meetings/kickoff.md", files, [&](const std::string& s) {
    if (s == "summarizing") fs::remove(page_file);
  });
  ASSERT_FALSE(r.ok());
  // The run fails with a not-found error, and no note recreates the page.
  EXPECT_TRUE(r.error().starts_with("not found: ")) << r.error();
  EXPECT_EQ(statuses.back(), "error: " + r.error());
  EXPECT_FALSE(fs::exists(page_file));
  EXPECT_TRUE(fs::exists(files.mic_path));
}

TEST_F(Pipeline, RelativeVaultNamedLikeAnOption) {
  const fs::path cwd = fs::current_path();
  // The vault root becomes the relative "-vault" under dir, so every path the pipeline builds
  // starts with a dash.
  fs::current_path(dir.path());
  vault = Vault{"-vault"};
  write_file(vault.root / "databases/meetings/kickoff.md", MEETING_PAGE);
  auto r = run("databases/meetings/kickoff.md", recording("r1", 1, {0}, 1, {}, 1));
  // The working directory is restored before the assertions, because a failed ASSERT would leave
  // the test process in dir.
  fs::current_path(cwd);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(is_vorbis_ogg(dir / "-vault/databases/meetings/_audio/kickoff.ogg"));
}

TEST_F(Pipeline, NothingIsWrittenThroughALinkOutOfTheVault) {
  const fs::path outside = dir / "outside";
  write_file(outside / "victim.md", "---\ntitle: Victim\n---\nkeep\n");
  fs::create_directories(outside / "audio");
  // The page name inside the meetings database points at a file outside the vault.
  fs::create_symlink(outside / "victim.md", vault.root / "databases/meetings/linked.md");
  struct Case {
    const char* what;
    std::string rel;
    std::function<void()> arrange;
    std::string message;
  } cases[] = {
      {"page linked out", "databases/meetings/linked.md", [] {},
       "invalid path: databases/meetings/linked.md"},
      {"audio folder linked out", "databases/meetings/kickoff.md",
       [&] {
         // Replaces the audio folder with a link to a folder outside, so only the audio write
         // would leave the vault.
         fs::remove_all(vault.root / "databases/meetings/_audio");
         fs::create_directory_symlink(outside / "audio", vault.root / "databases/meetings/_audio");
       },
       "invalid path: databases/meetings/_audio/kickoff.ogg"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    statuses.clear();
    // The recording folder takes the page file's name plus "-rec", keeping the two cases apart.
    auto files = recording(c.rel.substr(c.rel.rfind('/') + 1) + "-rec", 1, {0}, 1, {}, 5);
    auto r = run(c.rel, files);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.message);
    EXPECT_EQ(statuses.back(), "error: " + c.message);
    EXPECT_TRUE(fs::exists(files.mic_path));
  }
  EXPECT_EQ(read_file(outside / "victim.md"), "---\ntitle: Victim\n---\nkeep\n");
  // Neither the outside page nor the outside audio folder was written.
  EXPECT_TRUE(fs::is_empty(outside / "audio"));
  // The page inside the vault got the failure note; the one outside did not.
  EXPECT_NE(vault.read_page("databases/meetings/kickoff.md")->body.find("Falha ao processar"),
            std::string::npos);
}

TEST_F(Pipeline, OverlappingRunsKeepToTheirOwnFiles) {
  write_file(vault.root / "pages/outra.md", "---\ntitle: Outra\n---\n");
  // Slowing each whisper call makes the two runs overlap in time.
  EnvOverride slow("WHISPER_STANDIN_SLEEP", "0.3");
  auto a = recording("a", 2, {0}, 1, {}, 2);
  auto b = recording("b", 2, {1}, 1, {}, 2);
  // Both results start as Ok and are overwritten by their threads.
  Result<Ok, std::string> ra = Ok{}, rb = Ok{};
  std::vector<std::string> sa, sb;
  auto one = [&](std::string rel, audio::RecordingFiles f, Result<Ok, std::string>& out,
                 std::vector<std::string>& st) {
    // Each run gets a ClaudeCli of its own; only the vault and whisper tool are shared.
    ClaudeCli llm;
    out = process_meeting(vault, rel, std::move(f), whisper, llm, "sonnet",
                          [&st](std::string s) { st.push_back(std::move(s)); });
  };
  // std::ref is needed because std::thread copies its arguments, and the results must land in ra,
  // rb, sa and sb.
  std::thread ta(one, "databases/meetings/kickoff.md", a, std::ref(ra), std::ref(sa));
  std::thread tb(one, "pages/outra.md", b, std::ref(rb), std::ref(sb));
  ta.join();
  tb.join();
  ASSERT_TRUE(ra.ok()) << ra.error();
  ASSERT_TRUE(rb.ok()) << rb.error();
  EXPECT_EQ(sa.back(), "done");
  EXPECT_EQ(sb.back(), "done");

  auto pa = vault.read_page("databases/meetings/kickoff.md");
  auto pb = vault.read_page("pages/outra.md");
  ASSERT_TRUE(pa.ok() && pb.ok());
  // Each page ends with its own microphone line, so no transcript crossed over.
  EXPECT_TRUE(pa->body.ends_with("- [00:00] **Você:** mic 0")) << pa->body;
  EXPECT_TRUE(pb->body.ends_with("- [00:01] **Você:** mic 1")) << pb->body;
  EXPECT_TRUE(is_vorbis_ogg(vault.root / "databases/meetings/_audio/kickoff.ogg"));
  EXPECT_TRUE(is_vorbis_ogg(vault.root / "databases/meetings/_audio/outra.ogg"));

  // Each transcription wrote an output file of its own.
  std::istringstream in(read_file(dir / "whisper.jsonl"));
  std::set<std::string> bases;
  for (std::string line; std::getline(in, line);) {
    // Collects the ninth logged argument of each call.
    bases.insert(nlohmann::json::parse(line)["args"][8].get<std::string>());
  }
  // Two runs with two one-second tracks each make four calls; four distinct values show no call
  // shared another's output.
  EXPECT_EQ(bases.size(), 4u);
  EXPECT_TRUE(fs::is_empty(dir / "tmp"));
}

// A run is cut short while one of its outside programs works: the program
// is ended, and the run ends as a failed one with the interrupt's reason.
TEST_F(Pipeline, InterruptedRunEndsItsProgramAndLeavesTheNote) {
  const std::string reason = "processamento interrompido ao fechar o aplicativo";
  // An ffmpeg that would take far longer than the test.
  const fs::path slow = dir / "slow-ffmpeg";
  // The PID goes to a .part file and is then renamed, so the waiting test never reads a
  // half-written number. exec makes that PID the sleeping process itself.
  write_file(slow / "ffmpeg",
             "#!/bin/sh\necho $$ > \"$FFMPEG_PID_FILE.part\"\n"
             "mv \"$FFMPEG_PID_FILE.part\" \"$FFMPEG_PID_FILE\"\nexec sleep 300\n");
  fs::permissions(slow / "ffmpeg", fs::perms::owner_all);
  struct Case {
    const char* program;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> statuses;
  };
  const Case cases[] = {
      {"speech to text",
       {{"WHISPER_STANDIN_SLEEP", "300"}, {"WHISPER_STANDIN_PID_FILE", (dir / "pid").string()}},
       {"transcribing", "error: " + reason}},
      {"language model",
       {{"CLAUDE_STANDIN_SLEEP", "300"}, {"CLAUDE_STANDIN_PID_FILE", (dir / "pid").string()}},
       {"transcribing", "summarizing", "error: " + reason}},
      {"ffmpeg",
       {{"PATH", slow.string() + ":" + std::getenv("PATH")},
        {"FFMPEG_PID_FILE", (dir / "pid").string()}},
       {"transcribing", "summarizing", "error: " + reason}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    write_file(vault.root / "databases/meetings/kickoff.md", MEETING_PAGE);
    // Removing the old PID file makes wait_for_pid_file wait for this case's program.
    fs::remove(dir / "pid");
    statuses.clear();
    std::vector<std::unique_ptr<EnvOverride>> env;
    for (const auto& [k, v] : c.env) env.push_back(std::make_unique<EnvOverride>(k, v));
    auto files = recording("i" + std::to_string(++n), 2, {0}, 1, {}, 2);

    // The same interrupt is given to the language-model client and to process_meeting, so either
    // can stop its program.
    platform::ProcessInterrupt interrupt;
    ClaudeCli llm(&interrupt);
    Result<Ok, std::string> r = Ok{};
    std::thread run([&] {
      r = process_meeting(
          vault, "databases/meetings/kickoff.md", files, whisper, llm, "sonnet",
          [this](std::string s) { statuses.push_back(std::move(s)); }, &interrupt);
    });
    // Waiting for the PID means the interrupt arrives while the program is running.
    auto pid = wait_for_pid_file(dir / "pid");
    interrupt.interrupt(reason);
    run.join();
    ASSERT_TRUE(pid.has_value());
    // The program is no longer running after the interrupted run returns.
    EXPECT_TRUE(process_ended(*pid));

    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), reason);
    EXPECT_EQ(statuses, c.statuses);
    // An interrupted run leaves the page and recordings like any failed run, with the reason as
    // the message.
    expect_failed_run(files, reason);
  }
}

TEST_F(Pipeline, RunInterruptedBeforeItBeginsStartsNoProgram) {
  platform::ProcessInterrupt interrupt;
  // Interrupted before the call: the run still reports transcribing, then fails with the reason
  // and never starts whisper.
  interrupt.interrupt("fechado");
  ClaudeCli llm(&interrupt);
  auto files = recording("r1", 2, {0}, 2, {1}, 2);
  auto r = process_meeting(
      vault, "databases/meetings/kickoff.md", files, whisper, llm, "sonnet",
      [this](std::string s) { statuses.push_back(std::move(s)); }, &interrupt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "fechado");
  EXPECT_EQ(statuses, (std::vector<std::string>{"transcribing", "error: fechado"}));
  EXPECT_EQ(whisper_calls(), 0u);
  EXPECT_TRUE(fs::exists(files.mic_path));
}

TEST(MeetingRuns, InterruptsRunsUnderWayAndLaterOnesAndWaitsForThem) {
  using namespace std::chrono_literals;
  auto runs = std::make_shared<MeetingRuns>();
  // With nothing begun, the registry is idle even at an already reached deadline.
  EXPECT_TRUE(runs->wait_until_idle(std::chrono::steady_clock::now()));
  // Held in an optional so that reset() gives the ticket up.
  auto early = std::make_optional(runs->begin());
  EXPECT_FALSE(early->interrupt()->reason().has_value());

  runs->interrupt_all("fechando");
  runs->interrupt_all("outra vez");
  // The second interrupt_all does not replace the first reason.
  EXPECT_EQ(early->interrupt()->reason(), "fechando");
  // A run that begins once the program is quitting is cut short from the start.
  auto late = std::make_optional(runs->begin());
  EXPECT_EQ(late->interrupt()->reason(), "fechando");

  // Two tickets are alive, so waiting times out.
  EXPECT_FALSE(runs->wait_until_idle(std::chrono::steady_clock::now() + 50ms));
  early.reset();
  // The late ticket still keeps the registry busy.
  EXPECT_FALSE(runs->wait_until_idle(std::chrono::steady_clock::now() + 50ms));
  std::thread finisher([&] {
    // Releases the last ticket while the main thread is already waiting.
    std::this_thread::sleep_for(100ms);
    late.reset();
  });
  EXPECT_TRUE(runs->wait_until_idle(std::chrono::steady_clock::now() + 30s));
  finisher.join();

  // A ticket moved into the run's thread is given up once, there.
  auto moved = runs->begin();
  // After the move only taken counts; the moved-from ticket no longer holds the registration.
  MeetingRuns::Ticket taken = std::move(moved);
  EXPECT_FALSE(runs->wait_until_idle(std::chrono::steady_clock::now()));
  // Assigning an empty ticket gives up the registration, and the registry becomes idle.
  taken = MeetingRuns::Ticket();
  EXPECT_TRUE(runs->wait_until_idle(std::chrono::steady_clock::now()));
  // A ticket of no registry is never interrupted from outside.
  EXPECT_FALSE(MeetingRuns::Ticket().interrupt()->reason().has_value());
}

}  // namespace
}  // namespace velmor::meeting
