// Meeting processing when its outside programs misbehave: a speech-to-text
// run killed part-way and a language model that keeps the run waiting. Each
// ends with its status, and nothing the user had is lost: the WAV files stay
// until a run succeeds, and edits made while a run works survive it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "meeting/pipeline.h"
#include "support/meeting_tools.h"

namespace velmor::meeting {
namespace {
using namespace velmor::test;
using namespace std::chrono_literals;

const char* const MEETING_PAGE =
    "---\nid: 01J0000000000000000000000A\ntitle: Kickoff\n---\n\n## Pauta\n\n- orçamento\n";
const char* const OTHER_PAGE = "---\ntitle: Outra\n---\nTexto que ninguém deve perder.\n";

// Children of this process whose command line holds `needle`.
std::vector<pid_t> children_running(const std::string& needle) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = read_file(entry.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != ::getpid()) continue;
    if (read_file(entry.path() / "cmdline").find(needle) != std::string::npos)
      found.push_back(pid_t(std::stoi(name)));
  }
  return found;
}

class ProofMeetingFaults : public ::testing::Test, protected StandinFolder {
 protected:
  WhisperTool whisper;
  ClaudeCli claude;
  std::vector<std::string> statuses;
  audio::RecordingFiles files;

  void SetUp() override {
    fs::create_directories(dir / "tmp");
    fs::path tool = make_whisper_folder(dir / "tool");
    whisper = {tool / "whisper-cli.exe", tool / "ggml-small.bin"};
    write_file(vault.root / "databases/meetings/kickoff.md", MEETING_PAGE);
    write_file(vault.root / "pages/outra.md", OTHER_PAGE);
    const fs::path folder = vault.root / ".tmp-rec" / "1";
    write_wav(folder / "mic.wav", 2, {0, 1});
    write_wav(folder / "sys.wav", 2, {1});
    files = {folder / "mic.wav", folder / "sys.wav", 75};
  }

  // Runs the pipeline on its own thread while `meanwhile` acts on this one.
  Result<Ok, std::string> run_while(const std::function<void()>& meanwhile) {
    std::optional<Result<Ok, std::string>> result;
    std::thread run([&] {
      result =
          process_meeting(vault, "databases/meetings/kickoff.md", files, whisper, claude, "sonnet",
                          [this](std::string s) { statuses.push_back(std::move(s)); });
    });
    meanwhile();
    run.join();
    return std::move(*result);
  }

  // Waits (without a deadline: a hang is the test runner's to report) for a child.
  pid_t wait_for_child(const std::string& needle) {
    for (;;) {
      if (auto pids = children_running(needle); !pids.empty()) return pids.front();
      std::this_thread::sleep_for(10ms);
    }
  }

  std::string meta(const Page& page, const char* key) const {
    const YamlValue* v = page.meta.get(key);
    return v && v->is_string() ? v->as_string() : std::string("<absent>");
  }
};

TEST_F(ProofMeetingFaults, SpeechToTextKilledPartWayKeepsEverything) {
  // A tool folder whose program waits on one track before it hands over to
  // the stand-in; it is killed while it waits.
  const fs::path tool = dir / "slow-tool";
  write_file(tool / "whisper-cli.exe",
             "#!/usr/bin/python3\nimport os, sys, time\n"
             "if sys.argv[4].endswith(os.environ['SLOW_TRACK']): time.sleep(60)\n"
             "standin = '" +
                 (standins_dir() / "whisper-cli.exe").string() +
                 "'\n"
                 "os.execv(standin, [standin] + sys.argv[1:])\n");
  fs::permissions(tool / "whisper-cli.exe", fs::perms::owner_all);
  write_file(tool / "ggml-small.bin", "");
  whisper = {tool / "whisper-cli.exe", tool / "ggml-small.bin"};

  for (const char* track : {"mic.wav", "sys.wav"}) {
    SCOPED_TRACE(track);
    statuses.clear();
    write_file(vault.root / "databases/meetings/kickoff.md", MEETING_PAGE);
    EnvOverride slow("SLOW_TRACK", track);
    auto r = run_while([&] { ::kill(wait_for_child(track), SIGKILL); });
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "whisper-cli falhou: ");
    EXPECT_EQ(statuses, (std::vector<std::string>{"transcribing", "error: " + r.error()}));

    EXPECT_TRUE(fs::exists(files.mic_path));
    EXPECT_TRUE(fs::exists(files.sys_path));
    auto page = vault.read_page("databases/meetings/kickoff.md");
    ASSERT_TRUE(page.ok()) << page.error().display();
    EXPECT_EQ(page->body,
              "\n## Pauta\n\n- orçamento\n\n> ⚠ Falha ao processar gravação: " + r.error() +
                  ". Áudio preservado em " + files.mic_path.parent_path().string() + "\n");
    EXPECT_EQ(meta(*page, "Audio"), "<absent>");
    EXPECT_EQ(read_file(vault.root / "pages/outra.md"), OTHER_PAGE);
    EXPECT_FALSE(fs::exists(vault.root / "databases/meetings/_audio/kickoff.ogg"));
  }
}

TEST_F(ProofMeetingFaults, SlowLanguageModelKeepsEditsMadeWhileItWorks) {
  EnvOverride slow("CLAUDE_STANDIN_SLEEP", "2");
  auto r = run_while([&] {
    wait_for_child("claude");
    // The user goes on writing in the meeting page and elsewhere meanwhile.
    auto saved = vault.write_page("databases/meetings/kickoff.md",
                                  "\n## Pauta\n\n- orçamento\n- contratações\n", std::nullopt);
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    ASSERT_TRUE(
        vault.write_page("pages/outra.md", "Editada durante a espera.\n", std::nullopt).ok());
  });
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(statuses, (std::vector<std::string>{"transcribing", "summarizing", "done"}));

  auto page = vault.read_page("databases/meetings/kickoff.md");
  ASSERT_TRUE(page.ok());
  EXPECT_TRUE(page->body.starts_with("\n## Pauta\n\n- orçamento\n- contratações\n\n## Resumo\n"))
      << page->body;
  EXPECT_NE(page->body.find("## Transcrição\n\n- [00:00] **Você:** mic 0"), std::string::npos);
  EXPECT_EQ(meta(*page, "Audio"), "databases/meetings/_audio/kickoff.ogg");
  EXPECT_EQ(meta(*page, "Duration"), "1 min");
  auto other = vault.read_page("pages/outra.md");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->body, "Editada durante a espera.\n");
  EXPECT_FALSE(fs::exists(files.mic_path));
  EXPECT_FALSE(fs::exists(files.sys_path));
  EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "speech-to-text output left behind";
}

}  // namespace
}  // namespace velmor::meeting
