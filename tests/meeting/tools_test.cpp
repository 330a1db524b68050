// The outside programs: the process runner, the speech-to-text tool lookup
// and run, and the language-model command line, against stand-ins.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "meeting/llm.h"
#include "meeting/whisper.h"
#include "platform/process.h"
#include "support/meeting_tools.h"

namespace velmor::meeting {
namespace {
using namespace velmor::test;
using platform::run_process;

// Runs a shell script through "sh -c", adding the given variables to the child's environment. The
// program is named, not pathed, so it is looked up on PATH.
Result<platform::ProcessOutput, std::string> sh(const std::string& script,
                                                const platform::EnvVars& env = {}) {
  return run_process("sh", {"-c", script}, env);
}

// A nonzero exit still returns ok, with the code and both streams kept apart. A child killed by a
// signal also returns ok, but with no exit code and success() false.
TEST(Process, CapturesBothStreamsAndTheExitCode) {
  auto r = sh("printf 'out\\n'; printf 'err' >&2; exit 3");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->stdout_bytes, "out\n");
  EXPECT_EQ(r->stderr_bytes, "err");

  auto killed = sh("kill -9 $$");
  ASSERT_TRUE(killed.ok());
  EXPECT_FALSE(killed->exit_code.has_value());
  EXPECT_FALSE(killed->success());
}

// Each stream gets 40 × 64 KiB = 2621440 bytes, in alternating chunks. The test can only finish if
// both pipes are drained together. Reading one stream to its end first would leave the child
// blocked on the other full pipe.
TEST(Process, LargeOutputOnBothStreamsDoesNotDeadlock) {
  // Far beyond a pipe's buffer, interleaved on both streams.
  auto r =
      sh("i=0; while [ $i -lt 40 ]; do head -c 65536 /dev/zero; head -c 65536 /dev/zero >&2; "
         "i=$((i+1)); done");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->success());
  EXPECT_EQ(r->stdout_bytes.size(), 40u * 65536);
  EXPECT_EQ(r->stderr_bytes.size(), 40u * 65536);
}

TEST(Process, ArgumentsReachTheProgramUninterpreted) {
  // The arguments go to sh as argv entries, with no shell parsing on the way. The "sh" after the
  // script becomes $0, so the output starts at "$HOME". The output shows "$HOME", the backticks
  // and "rm -rf /" printed literally, and the empty argument as an empty field between bars.
  const std::vector<std::string> args = {"-c",  "printf '%s|' \"$@\"", "sh", "$HOME",
                                         "a b", "`x`; rm -rf /",       "",   "ção"};
  auto r = run_process("sh", args);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->stdout_bytes, "$HOME|a b|`x`; rm -rf /||ção|");
}

TEST(Process, StandardInputIsEmptyAndExtraEnvironmentIsAdded) {
  EnvOverride base("VELMOR_PROCESS_TEST", "parent");
  // cat ends at once and adds nothing, so standard input is empty. The inherited variable is still
  // visible, the added one is set, and in the second call an added variable replaces the inherited
  // value of the same name.
  auto r = sh("cat; printf '%s %s' \"$VELMOR_PROCESS_TEST\" \"$LD_LIBRARY_PATH\"",
              {{"LD_LIBRARY_PATH", "/opt/tool"}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->stdout_bytes, "parent /opt/tool");
  auto replaced = sh("printf '%s' \"$VELMOR_PROCESS_TEST\"", {{"VELMOR_PROCESS_TEST", "child"}});
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(replaced->stdout_bytes, "child");
}

TEST(Process, ProgramThatCannotStartIsAnError) {
  TempDir dir;
  write_file(dir / "not-executable", "#!/bin/sh\n");
  struct Case {
    std::string program;
    std::string error;
  };
  // A program that cannot start is an error, not an exit code, and its text is the bare system
  // message. This holds for a name not on PATH, a missing path and a file without execute
  // permission.
  for (const Case& c : {Case{"velmor-no-such-program", "No such file or directory"},
                        Case{(dir / "missing").string(), "No such file or directory"},
                        Case{(dir / "not-executable").string(), "Permission denied"}}) {
    auto r = run_process(c.program, {});
    ASSERT_FALSE(r.ok()) << c.program;
    EXPECT_EQ(r.error(), c.error);
  }
}

// Ends a program from another thread once it has written its process id.
struct Interrupter {
  // Declared before the thread, so it is constructed before the thread starts using it.
  platform::ProcessInterrupt interrupt;
  std::thread thread;
  Interrupter(fs::path pid_file, std::string reason)
      : thread([this, pid_file, reason] {
          // Interrupts only if wait_for_pid_file gives a value. The destructor joins, so the
          // thread never outlives the interrupt.
          if (wait_for_pid_file(pid_file)) interrupt.interrupt(reason);
        }) {}
  ~Interrupter() { thread.join(); }
};

TEST(Process, InterruptEndsTheProgramAndWhatItStarted) {
  TempDir dir;
  const std::string pids = (dir / "pids").string();
  Interrupter stopper(pids, "parado");
  // The program starts a second one, then both would sleep far beyond the test.
  auto r = run_process("sh",
                       {"-c", "sleep 300 & echo $$ $! > " + pids + ".part; mv " + pids + ".part " +
                                  pids + "; printf partial; wait"},
                       {}, &stopper.interrupt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "parado");
  std::istringstream in(read_file(pids));
  pid_t program = 0, started = 0;
  in >> program >> started;
  ASSERT_GT(program, 0);
  ASSERT_GT(started, 0);
  // The program was reaped (no zombie of ours is left) and its child is dead.
  EXPECT_FALSE(fs::exists(fs::path("/proc") / std::to_string(program)));
  EXPECT_TRUE(process_ended(started));

  // Interrupted once, every later run fails before anything starts.
  auto later =
      run_process("sh", {"-c", "echo ran > " + (dir / "later").string()}, {}, &stopper.interrupt);
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), "parado");
  EXPECT_FALSE(fs::exists(dir / "later"));
  stopper.interrupt.interrupt("outra razão");
  EXPECT_EQ(stopper.interrupt.reason(), "parado");
}

TEST(Process, InterruptReturnsEvenWhenAnEscapedProgramHoldsThePipes) {
  TempDir dir;
  Interrupter stopper(dir / "pid", "parado");
  // setsid puts the sleeper outside the group; it keeps standard output open.
  auto r = run_process("sh",
                       {"-c", "setsid sleep 300 & echo $! > " + (dir / "p").string() + "; mv " +
                                  (dir / "p").string() + " " + (dir / "pid").string() + "; wait"},
                       {}, &stopper.interrupt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "parado");
  if (auto escaped = wait_for_pid_file(dir / "pid")) ::kill(*escaped, SIGKILL);
}

TEST(Process, AnInterruptThatIsNeverUsedChangesNothing) {
  platform::ProcessInterrupt interrupt;
  // Passing an interrupt that is never triggered gives the same result as passing none, and
  // reason() stays empty.
  auto r = run_process("sh", {"-c", "printf out; printf err >&2; exit 4"}, {}, &interrupt);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->exit_code, 4);
  EXPECT_EQ(r->stdout_bytes, "out");
  EXPECT_EQ(r->stderr_bytes, "err");
  EXPECT_FALSE(interrupt.reason().has_value());
}

class FindWhisper : public ::testing::Test {
 protected:
  TempDir dir;
  // HOME and XDG_CONFIG_HOME point into the temporary folder, so the lookup never sees the real
  // user's folders.
  EnvOverride home{"HOME", (dir / "home").string()};
  EnvOverride config{"XDG_CONFIG_HOME", (dir / "config").string()};
  fs::path home_tool() const { return dir / "home/.local/share/velmor-local/whisper"; }
  fs::path config_tool() const { return dir / "config/velmor-local/whisper"; }
};

std::string missing_exe(const fs::path& folder) {
  return "whisper-cli não encontrado em " + folder.string() + " — rode scripts/setup-whisper.sh";
}

TEST_F(FindWhisper, FolderRulesAndMessages) {
  const fs::path env_dir = dir / "env";
  fs::create_directories(env_dir);
  struct Case {
    const char* name;
    std::optional<std::string> env;
    bool make_config;
    std::string error;
  };
  // The lookup order, from the cases: VELMOR_WHISPER_DIR is used when it names an existing folder.
  // When set but missing or empty, the lookup goes to the home folder, never to config. Invalid
  // UTF-8 counts as unset. When unset, the config folder is used if it exists, otherwise the home
  // folder. Each error names the folder that was chosen.
  const Case cases[] = {
      {"variable names a folder without the program", env_dir.string(), true, missing_exe(env_dir)},
      {"variable names a missing folder: home, never config", (dir / "nope").string(), true,
       missing_exe(home_tool())},
      {"empty variable counts as set", std::string(), true, missing_exe(home_tool())},
      {"invalid UTF-8 falls back to config", std::string("\xff\xfe"), true,
       missing_exe(config_tool())},
      {"no variable: config folder", std::nullopt, true, missing_exe(config_tool())},
      {"no variable, no config folder: home", std::nullopt, false, missing_exe(home_tool())},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // The config folder is removed and, if the case asks for it, remade for each case, so no case
    // inherits the previous one's folder.
    fs::remove_all(dir / "config", ec);
    if (c.make_config) fs::create_directories(config_tool());
    EnvOverride var("VELMOR_WHISPER_DIR", c.env);
    auto r = find_whisper();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST_F(FindWhisper, ModelMissingThenFound) {
  const fs::path tool = dir / "tool";
  fs::create_directories(tool);
  write_file(tool / "whisper-cli.exe", "");
  EnvOverride var("VELMOR_WHISPER_DIR", tool.string());
  auto missing = find_whisper();
  ASSERT_FALSE(missing.ok());
  // The program is found first, then the model is checked, and its error names the model file and
  // the folder.
  EXPECT_EQ(missing.error(), "modelo ggml-small.bin não encontrado em " + tool.string());

  write_file(tool / "ggml-small.bin", "");
  auto found = find_whisper();
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(found->exe, tool / "whisper-cli.exe");
  EXPECT_EQ(found->model, tool / "ggml-small.bin");

  // The home folder's tool is found the same way.
  make_whisper_folder(home_tool());
  EnvOverride unset("VELMOR_WHISPER_DIR", std::nullopt);
  auto home = find_whisper();
  ASSERT_TRUE(home.ok()) << home.error();
  EXPECT_EQ(home->exe, home_tool() / "whisper-cli.exe");
}

class RunWhisper : public ::testing::Test {
 protected:
  TempDir dir;
  EnvOverride tmp{"TMPDIR", (dir / "tmp").string()};
  EnvOverride log{"WHISPER_STANDIN_LOG", (dir / "log.jsonl").string()};
  WhisperTool tool;
  void SetUp() override {
    fs::create_directories(dir / "tmp");
    fs::path folder = make_whisper_folder(dir / "tool");
    tool = {folder / "whisper-cli.exe", folder / "ggml-small.bin"};
  }
  std::vector<nlohmann::json> calls() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_file(dir / "log.jsonl"));
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
  }
  bool temp_is_empty() const { return fs::is_empty(dir / "tmp"); }
};

TEST_F(RunWhisper, PassesTheCommandLineAndReadsTheOutput) {
  const fs::path wav = dir / "rec/mic.wav";
  write_wav(wav, 3, {0, 2});
  auto r = run_whisper(tool, wav.string(), "pt");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].text, "mic 0");
  EXPECT_EQ((*r)[1].from_ms, 2000u);
  EXPECT_EQ((*r)[1].to_ms, 3000u);

  auto c = calls();
  ASSERT_EQ(c.size(), 1u);
  const auto& args = c[0]["args"];
  // The fixed positions checked are: the model at 1, the audio at 3, the language at 5 and the
  // output base at 8. The base starts with TMPDIR, "velmor-whisper-" and this process id.
  ASSERT_EQ(args.size(), 10u);
  EXPECT_EQ(args[1], tool.model.string());
  EXPECT_EQ(args[3], wav.string());
  EXPECT_EQ(args[5], "pt");
  const std::string base = args[8];
  const std::string prefix = (dir / "tmp").string() + "/velmor-whisper-" + std::to_string(getpid());
  EXPECT_TRUE(base.starts_with(prefix)) << base;
  EXPECT_EQ(c[0]["ld_library_path"], (dir / "tool").string());
  EXPECT_EQ(c[0]["stdin"], "");
  EXPECT_TRUE(temp_is_empty()) << "the output file is deleted once read";

  // Every call gets an output name of its own.
  ASSERT_TRUE(run_whisper(tool, wav.string(), "pt").ok());
  EXPECT_NE(calls()[1]["args"][8], base);
}

TEST_F(RunWhisper, Failures) {
  const fs::path wav = dir / "mic.wav";
  write_wav(wav, 1, {0});
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string error;
  };
  // A failed exit gives "whisper-cli falhou: " plus stderr trimmed at both ends. Inner newlines
  // are kept and the invalid byte becomes U+FFFD. A missing output file gives a read error. Output
  // without a transcription gives the parser's message.
  const Case cases[] = {
      {"exit code",
       {{"WHISPER_STANDIN_FAIL", "2"}, {"WHISPER_STANDIN_STDERR", "erro\n"}},
       "whisper-cli falhou: erro"},
      {"multi-line stderr kept whole",
       {{"WHISPER_STANDIN_FAIL", "1"}, {"WHISPER_STANDIN_STDERR", "\n  a\nb \xff\n\n"}},
       "whisper-cli falhou: a\nb \xEF\xBF\xBD"},
      {"no output file",
       {{"WHISPER_STANDIN_NO_OUTPUT", "1"}},
       "ler saída do whisper: No such file or directory"},
      {"no transcription",
       {{"WHISPER_STANDIN_JSON", R"({"result": {}})"}},
       "saída do whisper sem campo transcription"},
  };
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<EnvOverride>> env;
    // The overrides live in the vector and are undone when it is destroyed at the end of each
    // case.
    for (const auto& [k, v] : c.env) env.push_back(std::make_unique<EnvOverride>(k, v));
    auto r = run_whisper(tool, wav.string(), "pt");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
  auto missing = run_whisper({dir / "none/whisper-cli.exe", tool.model}, wav.string(), "pt");
  ASSERT_FALSE(missing.ok());
  // A tool that cannot start gives "whisper-cli: " plus the system message.
  EXPECT_EQ(missing.error(), "whisper-cli: No such file or directory");
}

TEST_F(RunWhisper, StderrOnSuccessAndAwkwardSegments) {
  EnvOverride noise("WHISPER_STANDIN_STDERR", "whisper_init: loading model\n");
  // On success stderr is ignored. An empty-text segment and the non-object element 7 are skipped
  // rather than failing the run.
  EnvOverride json("WHISPER_STANDIN_JSON",
                   R"({"transcription": [{"text": " um", "offsets": {"from": 5, "to": 9}},
                      {"text": "", "offsets": {"from": 1, "to": 2}}, 7]})");
  auto r = run_whisper(tool, (dir / "any.wav").string(), "pt");
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].text, "um");
}

class Claude : public ::testing::Test {
 protected:
  TempDir dir;
  EnvOverride path{"PATH", standins_dir().string() + ":" + std::getenv("PATH")};
};

TEST_F(Claude, AnswerIsTrimmedStandardOutput) {
  EnvOverride prompt_file("CLAUDE_STANDIN_PROMPT_FILE", (dir / "prompt").string());
  EnvOverride exit_code("CLAUDE_STANDIN_EXIT", "7");  // not looked at
  ClaudeCli claude;
  // Quotes, $( ) and backticks would change under a shell. The prompt file shows they arrive byte
  // for byte.
  const std::string prompt = "linha 1\n\"aspas\" $(nada) `x`\n";
  auto r = claude.complete(prompt, "sonnet");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->starts_with("## Resumo\nReunião de teste (" + std::to_string(prompt.size()) +
                             " bytes de prompt, modelo sonnet)."))
      << *r;
  EXPECT_TRUE(r->ends_with("- [ ] (nenhum)"));
  EXPECT_EQ(read_file(dir / "prompt"), prompt);
}

TEST_F(Claude, EmptyAnswerIsAnErrorWithStandardError) {
  EnvOverride mode("CLAUDE_STANDIN_MODE", "empty");
  ClaudeCli claude;
  {
    EnvOverride stderr_text("CLAUDE_STANDIN_STDERR", "falha\n");
    auto r = claude.complete("p", "sonnet");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "claude sem saída: falha");
  }
  EnvOverride exit_code("CLAUDE_STANDIN_EXIT", "1");
  auto r = claude.complete("p", "sonnet");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "claude sem saída: ");
}

TEST_F(Claude, MissingProgram) {
  // PATH names a folder that does not exist, so the program is not found and the error is "claude:
  // " plus the system message.
  EnvOverride no_path("PATH", (dir / "empty").string());
  ClaudeCli claude;
  auto r = claude.complete("p", "sonnet");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "claude: No such file or directory");
}

}  // namespace
}  // namespace velmor::meeting
