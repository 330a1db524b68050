// The recording commands over the real PulseAudio server, with the
// stand-in tools: one recording at a time, a folder per recording, and the
// processing run that a stop hands the files to.
#include "app/private/recording_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "audio/wav_file.h"
#include "support/meeting_tools.h"

namespace velmor {
namespace {
using namespace velmor::test;
namespace fs = std::filesystem;

// Collects what the commands send to the page.
class EventLog : public shell::EventSink {
 public:
  // Each event is appended in arrival order under the mutex, and every waiter on changed_ is woken
  // so wait_for_finished_runs checks its condition again. The event is always reported as
  // delivered.
  bool deliver_event(const std::string& name, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(name, payload);
    changed_.notify_all();
    return true;
  }
  // Keeps only recording-status events and parses the state field of each payload, preserving
  // arrival order. Every other event name is skipped.
  std::vector<std::string> statuses() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, payload] : events_) {
      if (name == "recording-status") out.push_back(nlohmann::json::parse(payload)["state"]);
    }
    return out;
  }
  // Counts the events with exactly this name; payloads are ignored.
  size_t count(const std::string& event) {
    std::lock_guard lock(mutex_);
    return size_t(std::count_if(events_.begin(), events_.end(),
                                [&](const auto& e) { return e.first == event; }));
  }
  // Waits until `n` processing runs have reported their last status; the
  // deadline only keeps a broken run from hanging the suite.
  bool wait_for_finished_runs(size_t n) {
    std::unique_lock lock(mutex_);
    // wait_for checks the predicate once on entry and again after every notify, so statuses logged
    // before the call already count. It returns false only if 60 s pass with fewer than n finished
    // runs.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
      size_t finished = 0;
      for (const auto& [name, payload] : events_) {
        if (name != "recording-status") continue;
        std::string state = nlohmann::json::parse(payload)["state"];
        // A run counts as finished on "done" or on any state beginning with "error: ". For
        // example, recording, transcribing, summarizing, done counts as 1.
        finished += state == "done" || state.starts_with("error: ");
      }
      return finished >= n;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Name and payload pairs in arrival order, guarded by mutex_.
  std::vector<std::pair<std::string, std::string>> events_;
};

// dir and vault come from StandinFolder. Members are initialised in declaration order, so
// VELMOR_WHISPER_DIR already points at dir/tool before SetUp fills that folder.
class RecordingCommands : public ::testing::Test, protected StandinFolder {
 protected:
  // The override lasts the whole test, so every command in it looks for the tool under dir/tool.
  EnvOverride tool{"VELMOR_WHISPER_DIR", (dir / "tool").string()};
  std::shared_ptr<shell::ShellCore> core = std::make_shared<shell::ShellCore>();
  shell::ShellHandle app{core};
  EventLog events;
  // The recording slot that all the commands share; its current member is set while a recording is
  // under way.
  Guarded<RecState> rec;

  void SetUp() override {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "needs the test PulseAudio server";
    fs::create_directories(dir / "tmp");
    // Builds the tool folder that the override points to; the missing-model test later deletes one
    // file from it.
    make_whisper_folder(dir / "tool");
    write_file(vault.root / "databases/meetings/kickoff.md",
               "---\ntitle: Kickoff\n---\n\n## Pauta\n\n- \n");
    // The values the quit reaches through the handle; the test owns them.
    core->manage(std::type_index(typeid(Vault)), typeid(Vault),
                 std::shared_ptr<Vault>(&vault, [](Vault*) {}));
    core->manage(std::type_index(typeid(Guarded<RecState>)), typeid(Guarded<RecState>),
                 std::shared_ptr<Guarded<RecState>>(&rec, [](Guarded<RecState>*) {}));
    // The sink is attached before any command runs, so the first "recording" status is caught.
    core->attach_sink(&events);
    core->page_loaded();
  }
  void TearDown() override {
    // A test that failed midway must not leave the recorder running.
    if (rec.lock()->current) (void)stop_recording(app, vault, rec);
    // Detaching happens before the fixture's members are destroyed, so the core never delivers
    // into a destroyed EventLog.
    core->detach_sink();
  }
  std::vector<fs::path> recording_folders() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code form of the iterator yields nothing, instead of throwing, when .tmp-rec does
    // not exist, as in the missing-model test.
    for (const auto& e : fs::directory_iterator(vault.root / ".tmp-rec", ec))
      out.push_back(e.path());
    // directory_iterator order is unspecified. The quit test treats folders[0] as the first
    // recording's folder, so folder names have to sort in start order.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(RecordingCommands, OneRecordingAtATimeThenProcessing) {
  EXPECT_FALSE(recording_state(rec).has_value());
  // Starting emits exactly one status, "recording", before anything else.
  auto started = start_recording(app, vault, rec, "databases/meetings/kickoff.md");
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_EQ(events.statuses(), std::vector<std::string>{"recording"});

  // A second start is refused while one is running, even for a different page.
  auto second = start_recording(app, vault, rec, "pages/outra.md");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "já existe uma gravação em andamento");

  auto state = recording_state(rec);
  ASSERT_TRUE(state.has_value());
  // ordered_json keeps keys in their written order, so the next line checks that rel_path is the
  // first key of the payload.
  auto json = nlohmann::ordered_json::parse(*state);
  EXPECT_EQ(json.begin().key(), "rel_path");
  EXPECT_EQ(json["rel_path"], "databases/meetings/kickoff.md");
  EXPECT_TRUE(json["elapsed_secs"].is_number_unsigned());

  // Lets the recorder write more than a second of audio before the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  ASSERT_TRUE(stop_recording(app, vault, rec).ok());
  EXPECT_FALSE(recording_state(rec).has_value());
  // With the slot already cleared, a second stop finds nothing to stop and returns the exact error
  // message.
  auto again = stop_recording(app, vault, rec);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "nenhuma gravação em andamento");

  // Processing runs after stop returns, so its statuses are awaited instead of read straight away.
  ASSERT_TRUE(events.wait_for_finished_runs(1));
  EXPECT_EQ(events.statuses(),
            (std::vector<std::string>{"recording", "transcribing", "summarizing", "done"}));
  EXPECT_GE(events.count("audio-level"), 1u);
  auto page = vault.read_page("databases/meetings/kickoff.md");
  ASSERT_TRUE(page.ok());
  // Processing sets the page's Audio field to an .ogg file named after the page, inside an _audio
  // folder next to it.
  EXPECT_EQ(page->meta.get("Audio")->as_string(), "databases/meetings/_audio/kickoff.ogg");
  auto folders = recording_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(fs::is_empty(folders[0])) << "the WAV files go once processed";
}

TEST_F(RecordingCommands, MissingModelRefusesBeforeAnyDeviceOrFolder) {
  // Only the model file is removed; the rest of the tool folder stays in place.
  fs::remove(dir / "tool/ggml-small.bin");
  auto r = start_recording(app, vault, rec, "databases/meetings/kickoff.md");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "modelo ggml-small.bin não encontrado em " + (dir / "tool").string());
  EXPECT_FALSE(recording_state(rec).has_value());
  // No .tmp-rec at all and no audio-level events: the refusal comes before any folder is created
  // or any audio is read.
  EXPECT_FALSE(fs::exists(vault.root / ".tmp-rec"));
  EXPECT_TRUE(events.statuses().empty());
  EXPECT_EQ(events.count("audio-level"), 0u);
}

TEST_F(RecordingCommands, EachRecordingWritesIntoAFolderOfItsOwn) {
  // Processing fails whether or not the tracks are long enough to be
  // transcribed, so each recording's files stay where they were.
  EnvOverride fail("WHISPER_STANDIN_FAIL", "1");
  EnvOverride no_answer("CLAUDE_STANDIN_MODE", "empty");
  std::vector<std::pair<fs::path, std::string>> kept;
  // Two rounds; after round i there must be exactly i + 1 folders.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(start_recording(app, vault, rec, "databases/meetings/kickoff.md").ok());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(stop_recording(app, vault, rec).ok());
    ASSERT_TRUE(events.wait_for_finished_runs(size_t(i + 1)));
    auto folders = recording_folders();
    ASSERT_EQ(folders.size(), size_t(i + 1));
    // Files kept from earlier rounds must stay byte-identical, so no later recording writes into
    // an earlier folder.
    for (const auto& [file, contents] : kept) EXPECT_EQ(read_file(file), contents) << file;
    for (const auto& f : folders) {
      for (const char* name : {"mic.wav", "sys.wav"}) {
        // Only files not seen before are added, so each folder's pair is read once, right after
        // its own run.
        if (std::none_of(kept.begin(), kept.end(), [&](auto& k) { return k.first == f / name; }))
          kept.emplace_back(f / name, read_file(f / name));
      }
    }
  }
  // Two folders, each with mic.wav and sys.wav.
  EXPECT_EQ(kept.size(), 4u);
}

TEST_F(RecordingCommands, FailedStopLeavesIdleAndStartsNoProcessing) {
  ASSERT_TRUE(start_recording(app, vault, rec, "databases/meetings/kickoff.md").ok());
  // With its folder gone the recorder cannot finish the files.
  auto folders = recording_folders();
  ASSERT_EQ(folders.size(), 1u);
  // Deletes the recording's folder while the recorder is still writing into it.
  fs::remove_all(folders[0]);
  auto stopped = stop_recording(app, vault, rec);
  ASSERT_FALSE(stopped.ok());
  // Only a non-empty message is required; its wording is not fixed.
  EXPECT_FALSE(stopped.error().empty());
  // The failed stop still clears the slot, so the app is back to idle.
  EXPECT_FALSE(recording_state(rec).has_value());
  // The pause gives a processing run, if one were wrongly started, time to post a status; only
  // "recording" may appear.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(events.statuses(), std::vector<std::string>{"recording"});

  // A fresh start works after the failed stop, and because the old folder is gone its new folder
  // is the only one, at a different path.
  ASSERT_TRUE(start_recording(app, vault, rec, "databases/meetings/kickoff.md").ok());
  EXPECT_EQ(recording_folders().size(), 1u);
  EXPECT_NE(recording_folders()[0], folders[0]);
}

TEST_F(RecordingCommands, ProcessingThreadReportsAMissingToolAlone) {
  // With the whole tool folder gone, the first thing processing needs is missing.
  fs::remove_all(dir / "tool");
  write_wav(dir / "rec/mic.wav", 1, {0});
  write_wav(dir / "rec/sys.wav", 1, {0});
  // Called on the test's own thread; its single status is already logged when the call returns.
  process_recording_thread(app, vault, "databases/meetings/kickoff.md",
                           {dir / "rec/mic.wav", dir / "rec/sys.wav", 1});
  auto statuses = events.statuses();
  // Exactly one status: the error, with no transcribing step before it.
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_TRUE(statuses[0].starts_with("error: whisper-cli não encontrado em ")) << statuses[0];
  // The input WAV stays on disk after the failure.
  EXPECT_TRUE(fs::exists(dir / "rec/mic.wav"));
  auto page = vault.read_page("databases/meetings/kickoff.md");
  ASSERT_TRUE(page.ok());
  // The body is byte-for-byte unchanged, including the trailing space after the dash, so no note
  // was written for this error.
  EXPECT_EQ(page->body, "\n## Pauta\n\n- \n");
}

// A WAV file whose header says how much audio it holds: the RIFF and data
// sizes match the file's; returns the seconds of audio, or -1.
double finished_wav_seconds(const fs::path& p) {
  auto bytes = audio::testing::read_bytes(p);
  if (bytes.size() < 44) return -1;
  // Offset 4 holds the RIFF size, which counts every byte after the first 8.
  if (audio::testing::le32(bytes, 4) != bytes.size() - 8) return -1;
  // Offset 40 holds the data size in a 44-byte header. Either size disagreeing with the file
  // length gives -1.
  if (audio::testing::le32(bytes, 40) != bytes.size() - 44) return -1;
  // 32000 data bytes per second; for example, a 32044-byte file gives (32044 - 44) / 32000 = 1.0
  // s.
  return double(bytes.size() - 44) / 32000.0;
}

// The exact note a page should end with after an interrupted recording or run, naming the folder
// where the audio is kept.
std::string note(std::string_view message, const fs::path& folder) {
  return "> ⚠ Falha ao processar gravação: " + std::string(message) + ". Áudio preservado em " +
         folder.string() + "\n";
}

TEST_F(RecordingCommands, QuitWhileRecordingFinishesBothFilesAndLeavesTheNote) {
  ASSERT_TRUE(start_recording(app, vault, rec, "databases/meetings/kickoff.md").ok());
  // 2.5 s of recording; the check below allows each file 1 to 4 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  // Quits while still recording, with a 5 s deadline.
  end_meetings_at_quit(app, std::chrono::steady_clock::now() + std::chrono::seconds(5));

  EXPECT_FALSE(recording_state(rec).has_value());
  auto folders = recording_folders();
  ASSERT_EQ(folders.size(), 1u);
  // A sound server just started may deliver the first second or so late.
  for (const char* name : {"mic.wav", "sys.wav"}) {
    // An unfinished header gives -1, which fails the lower bound.
    double secs = finished_wav_seconds(folders[0] / name);
    EXPECT_GE(secs, 1.0) << name;
    EXPECT_LT(secs, 4.0) << name;
  }
  auto page = vault.read_page("databases/meetings/kickoff.md");
  ASSERT_TRUE(page.ok());
  // The page gets the note appended, and the list item's trailing space is gone after the rewrite.
  EXPECT_EQ(page->body, "\n## Pauta\n\n-\n\n" + note(RECORDING_INTERRUPTED, folders[0]));
  // The recording ends with a single error status naming the interruption.
  EXPECT_EQ(events.statuses(), (std::vector<std::string>{
                                   "recording", "error: " + std::string(RECORDING_INTERRUPTED)}));
  // No processing starts: the files stay.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(events.statuses().size(), 2u);
  // The recording's WAV files are kept in its folder.
  EXPECT_TRUE(fs::exists(folders[0] / "mic.wav"));
}

TEST_F(RecordingCommands, QuitEndsARunUnderWayAndTheRecordingAfterIt) {
  // The first recording's notes would take far longer than the test.
  EnvOverride slow("CLAUDE_STANDIN_SLEEP", "300");
  EnvOverride pid_file("CLAUDE_STANDIN_PID_FILE", (dir / "claude.pid").string());
  write_file(vault.root / "pages/outra.md", "---\ntitle: Outra\n---\nTexto\n");
  ASSERT_TRUE(start_recording(app, vault, rec, "databases/meetings/kickoff.md").ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  ASSERT_TRUE(stop_recording(app, vault, rec).ok());
  auto claude = wait_for_pid_file(dir / "claude.pid");
  ASSERT_TRUE(claude.has_value());
  // The second recording starts while the first run is still inside the slow notes step, so the
  // quit meets one of each.
  ASSERT_TRUE(start_recording(app, vault, rec, "pages/outra.md").ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));

  end_meetings_at_quit(app, std::chrono::steady_clock::now() + std::chrono::seconds(10));
  // Both notes are written by the time the quit is done.
  EXPECT_TRUE(process_ended(*claude));
  auto folders = recording_folders();
  ASSERT_EQ(folders.size(), 2u);
  auto first = vault.read_page("databases/meetings/kickoff.md");
  auto second = vault.read_page("pages/outra.md");
  ASSERT_TRUE(first.ok() && second.ok());
  // The first page was caught in processing and the second while recording; folders[0] and
  // folders[1] follow start order.
  EXPECT_EQ(first->body, "\n## Pauta\n\n-\n\n" + note(PROCESSING_INTERRUPTED, folders[0]));
  EXPECT_EQ(second->body, "Texto\n\n" + note(RECORDING_INTERRUPTED, folders[1]));
  for (const auto& folder : folders) {
    for (const char* name : {"mic.wav", "sys.wav"})
      EXPECT_GE(finished_wav_seconds(folder / name), 1.0) << folder / name;
  }
  auto statuses = events.statuses();
  // Exactly one error of each kind and no "done": neither run finished normally.
  EXPECT_EQ(
      std::count(statuses.begin(), statuses.end(), "error: " + std::string(PROCESSING_INTERRUPTED)),
      1);
  EXPECT_EQ(
      std::count(statuses.begin(), statuses.end(), "error: " + std::string(RECORDING_INTERRUPTED)),
      1);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "done"), 0);
}

TEST(RecordingStateLock, PoisonedLockEndsTheProgram) {
  Guarded<RecState> rec;
  // Reading the state through a poisoned lock must end the process, with that word in its message.
  rec.poison_for_test();
  EXPECT_DEATH((void)recording_state(rec), "envenenado");
}

}  // namespace
}  // namespace velmor
