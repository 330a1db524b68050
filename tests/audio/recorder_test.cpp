// The recorder over a capture backend driven by the test.
#include "audio/recorder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "audio/fake_backend.h"
#include "audio/levels.h"
#include "audio/private/capture.h"
#include "audio/private/recorder_common.h"
#include "audio/wav_file.h"
#include "support/temp_dir.h"

namespace velmor::audio {
namespace {

using test::TempDir;
using testing::expected_header;
using testing::FakeBackend;
using testing::FakeDevice;
using testing::Levels;
using testing::read_bytes;
using testing::wav_samples;

// The mic at 16 kHz mono I16 maps one to one onto output samples; the speaker at 48 kHz stereo F32
// has a step of 3.
const StreamConfig SPEAKER{48000, 2, SampleFormat::F32};
const StreamConfig MIC16K{16000, 1, SampleFormat::I16};
// The exact error text expected when neither source opens.
constexpr const char* NO_SOURCE =
    "nenhuma fonte de áudio capturável (nem loopback do sistema, nem microfone)";

// Points the open file behind `path` at another file, so the writer's own
// writes fail (or vanish) while the path itself is left to the test.
void redirect_open_file(const std::filesystem::path& path, const char* target, int flags) {
  // Made canonical to compare with the targets of /proc/self/fd links, which are absolute resolved
  // paths.
  auto want = std::filesystem::canonical(path);
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto link = std::filesystem::read_symlink(e.path(), ec);
    if (ec || link != want) continue;
    // The descriptor number is the link's file name.
    int fd = std::stoi(e.path().filename().string());
    int other = ::open(target, flags);
    ASSERT_GE(other, 0);
    // dup2 replaces the writer's descriptor in place. Its later writes then go to the target:
    // /dev/null swallows them, /dev/full fails with no space, and a read-only open fails with a
    // bad descriptor.
    ASSERT_GE(::dup2(other, fd), 0);
    ::close(other);
    return;
  }
  FAIL() << "no open file for " << path;
}

// A backend with a speaker (the default output) and a microphone (the
// default input), and a recording folder.
struct Rig {
  Rig() {
    backend->output = speaker;
    backend->input = microphone;
  }

  // Starts with the stderr line captured into `log`.
  Result<Recorder, std::string> start(std::optional<std::string> device = std::nullopt) {
    ::testing::internal::CaptureStderr();
    auto r = Recorder::start(backend, folder(), std::move(device), Levels::make(levels));
    log = ::testing::internal::GetCapturedStderr();
    return r;
  }
  // The rig does not create this folder; Recorder::start does, nested under the temporary
  // directory.
  std::filesystem::path folder() const { return dir.path() / ".tmp-rec" / "r1"; }
  std::filesystem::path mic_wav() const { return folder() / "mic.wav"; }
  std::filesystem::path sys_wav() const { return folder() / "sys.wav"; }

  TempDir dir;
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
  std::shared_ptr<FakeDevice> speaker =
      std::make_shared<FakeDevice>("Alto-falantes", std::nullopt, SPEAKER);
  std::shared_ptr<FakeDevice> microphone =
      std::make_shared<FakeDevice>("Microfone", MIC16K, std::nullopt);
  std::shared_ptr<Levels> levels = std::make_shared<Levels>();
  std::string log;
};

TEST(Recorder, RecordsBothSourcesIntoTheirFiles) {
  Rig t;
  auto rec = t.start();
  ASSERT_TRUE(rec.ok()) << rec.error();
  EXPECT_EQ(t.log, "velmor-local: gravando (wasapi) — mic: Microfone | sistema: Alto-falantes\n");
  EXPECT_TRUE(t.speaker->stream->playing);
  EXPECT_TRUE(t.microphone->stream->playing);

  // 960 stereo frames at step 3 give 320 samples, each 0.5 × 32767 truncated to 16383.
  t.speaker->feed(std::vector<float>(960 * 2, 0.5f));
  // At step 1, 100 → 99, -100 → -99 and 1 → 0, by the 32767/32768 scaling.
  t.microphone->feed(std::vector<int16_t>{100, -100, 1});
  auto files = rec->stop();
  ASSERT_TRUE(files.ok()) << files.error();
  EXPECT_EQ(files->mic_path, t.mic_wav());
  EXPECT_EQ(files->sys_path, t.sys_wav());
  EXPECT_EQ(files->duration_secs, 0u);
  EXPECT_EQ(wav_samples(t.sys_wav()), std::vector<int16_t>(320, 16383));
  EXPECT_EQ(wav_samples(t.mic_wav()), (std::vector<int16_t>{99, -99, 0}));
  auto sys_bytes = read_bytes(t.sys_wav());
  EXPECT_EQ(std::vector<unsigned char>(sys_bytes.begin(), sys_bytes.begin() + 44),
            expected_header(320));
  // stop ends the meter thread; this returns once the thread has released the callback.
  t.levels->wait_released();

  // A second stop on the same recorder returns an error.
  auto again = rec->stop();
  ASSERT_FALSE(again.ok());
}

TEST(Recorder, OneSourceMissingRecordsTheOther) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    bool mic_open, sys_open;
  };
  // Each setup spoils one source, yet start still succeeds with the other. For the mic, an I24
  // config or a play error is enough; for the speaker, a missing device, config or build.
  const Case cases[] = {
      {"no output device", [](Rig& t) { t.backend->output = nullptr; }, true, false},
      {"no input device", [](Rig& t) { t.backend->input = nullptr; }, false, true},
      {"24-bit microphone",
       [](Rig& t) {
         t.microphone->input = StreamConfig{48000, 1, SampleFormat::I24};
       },
       false, true},
      {"no output configuration", [](Rig& t) { t.speaker->output.reset(); }, true, false},
      {"stream not built", [](Rig& t) { t.speaker->build_error = "sem dispositivo"; }, true, false},
      {"stream not started", [](Rig& t) { t.microphone->play_error = "ocupado"; }, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig t;
    c.setup(t);
    auto rec = t.start();
    ASSERT_TRUE(rec.ok()) << rec.error();
    EXPECT_EQ(t.log, std::string("velmor-local: gravando (wasapi) — mic: ") +
                         (c.mic_open ? "Microfone" : "(indisponível)") +
                         " | sistema: " + (c.sys_open ? "Alto-falantes" : "(indisponível)") + "\n");
    // 12 floats are 6 stereo frames; at step 3 they give positions 0 and 3, two samples, just as
    // the mic's two samples do at step 1.
    if (c.sys_open) t.speaker->feed(std::vector<float>(12, 1.0f));  // 6 frames: positions 0 and 3
    if (c.mic_open) t.microphone->feed(std::vector<int16_t>(2, 16384));
    // This ensures the loop below checks at least one report.
    t.levels->wait_report();
    auto files = rec->stop();
    ASSERT_TRUE(files.ok()) << files.error();
    // The missing source's track is the 44-byte file without samples.
    EXPECT_EQ(read_bytes(c.mic_open ? t.sys_wav() : t.mic_wav()), expected_header(0));
    EXPECT_EQ(wav_samples(c.mic_open ? t.mic_wav() : t.sys_wav()).size(), 2u);
    t.levels->wait_released();
    // The missing source's level is 0 in every report.
    for (auto [mic, sys] : t.levels->reports) EXPECT_EQ(c.mic_open ? sys : mic, 0.0f);
  }
}

TEST(Recorder, NeitherSourceFailsAndReleasesEverything) {
  // Both sources fail: either no devices at all, or a speaker build error together with an
  // unsupported U8 mic.
  const std::function<void(Rig&)> setups[] = {
      [](Rig& t) { t.backend->output = t.backend->input = nullptr; },
      [](Rig& t) {
        t.speaker->build_error = "x";
        t.microphone->input = StreamConfig{16000, 1, SampleFormat::U8};
      },
  };
  for (const auto& setup : setups) {
    Rig t;
    setup(t);
    auto rec = t.start();
    ASSERT_FALSE(rec.ok());
    EXPECT_EQ(rec.error(), NO_SOURCE);
    // No stderr line is written when start fails.
    EXPECT_EQ(t.log, "");
    // The callback is already released when start fails.
    EXPECT_TRUE(t.levels->alive.expired());  // no meter thread holds the callback
    EXPECT_TRUE(t.levels->reports.empty());
  }
}

TEST(Recorder, FolderThatCannotBeCreated) {
  Rig t;
  { std::ofstream(t.dir / "file") << "x"; }
  // A regular file stands where a folder must be created; the failure comes before any stream is
  // built.
  auto rec =
      Recorder::start(t.backend, t.dir / "file" / "r1", std::nullopt, Levels::make(t.levels));
  ASSERT_FALSE(rec.ok());
  EXPECT_EQ(rec.error(), "Not a directory");
  EXPECT_TRUE(t.levels->alive.expired());
  EXPECT_EQ(t.speaker->builds + t.microphone->builds, 0);
}

TEST(Recorder, NamedSystemDevice) {
  struct Case {
    std::optional<std::string> wanted;
    bool list_fails;
    const char* chosen;
  };
  // The second endpoint has no readable name and is logged as "(sem nome)". An empty wanted name
  // picks the first endpoint. No match, a failed listing or no name at all fall back to the
  // default output, named "Padrão".
  const Case cases[] = {
      {"hdmi", false, "Monitor HDMI"},
      {"ALTO", false, "Alto-falantes (Realtek)"},
      {"", false, "Alto-falantes (Realtek)"},
      {"(SEM", false, "(sem nome)"},
      {"zzz", false, "Padrão"},
      {"hdmi", true, "Padrão"},
      {std::nullopt, false, "Padrão"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wanted.value_or("<none>"));
    Rig t;
    t.speaker->display = "Padrão";
    for (auto name : {std::optional<std::string>("Alto-falantes (Realtek)"),
                      std::optional<std::string>(), std::optional<std::string>("Monitor HDMI")})
      t.backend->endpoints.push_back(std::make_shared<FakeDevice>(name, std::nullopt, SPEAKER));
    t.backend->list_fails = c.list_fails;
    auto rec = t.start(c.wanted);
    ASSERT_TRUE(rec.ok()) << rec.error();
    EXPECT_EQ(t.log, std::string("velmor-local: gravando (wasapi) — mic: Microfone | sistema: ") +
                         c.chosen + "\n");
    ASSERT_TRUE(rec->stop().ok());
  }
}

TEST(Recorder, ShortOrMissingFilesAreReplacedAtStop) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> action;
    std::vector<unsigned char> expected;
  };
  // 44 bytes of 'k': not a valid header, but long enough to be left alone.
  const std::vector<unsigned char> custom(44, 'k');
  // At stop, a track that is missing or shorter than 44 bytes is replaced by the empty WAV, while
  // one of 44 bytes is kept as it is.
  const Case cases[] = {
      {"missing", [](const auto& p) { std::filesystem::remove(p); }, expected_header(0)},
      {"43 bytes", [](const auto& p) { std::filesystem::resize_file(p, 43); }, expected_header(0)},
      {"44 bytes left alone",
       [&](const auto& p) {
         std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(custom.data()), 44);
       },
       custom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig t;
    for (auto& [device, path] :
         {std::pair{t.microphone, t.mic_wav()}, std::pair{t.speaker, t.sys_wav()}}) {
      // on_close runs while stop closes the streams, before the writer finishes. The redirect
      // sends the writer's final header to /dev/null, so the action's result is what stays on
      // disk.
      device->on_close = [path, action = c.action] {
        redirect_open_file(path, "/dev/null", O_WRONLY);  // the writer's finish goes nowhere
        action(path);
      };
    }
    auto rec = t.start();
    ASSERT_TRUE(rec.ok());
    ASSERT_TRUE(rec->stop().ok());
    EXPECT_EQ(read_bytes(t.mic_wav()), c.expected);
    EXPECT_EQ(read_bytes(t.sys_wav()), c.expected);
  }
}

TEST(Recorder, FinishErrorsSystemSoundFirst) {
  // Both fail: the system sound's text wins.
  {
    Rig t;
    auto mic = t.mic_wav(), sys = t.sys_wav();
    // Writes to /dev/full fail with no space; writes to a read-only descriptor fail with a bad
    // descriptor.
    t.microphone->on_close = [mic] { redirect_open_file(mic, "/dev/full", O_WRONLY); };
    t.speaker->on_close = [sys] { redirect_open_file(sys, "/dev/null", O_RDONLY); };
    auto rec = t.start();
    ASSERT_TRUE(rec.ok());
    t.microphone->feed(std::vector<int16_t>(10, 5));
    t.speaker->feed(std::vector<float>(60, 0.1f));
    auto stopped = rec->stop();
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), "Bad file descriptor");
    // With finish errors, neither file is removed.
    EXPECT_TRUE(std::filesystem::exists(mic));
    EXPECT_TRUE(std::filesystem::exists(sys));
  }
  // Only the microphone fails: its text, and no file is replaced.
  {
    Rig t;
    auto mic = t.mic_wav(), sys = t.sys_wav();
    t.microphone->on_close = [mic] { redirect_open_file(mic, "/dev/full", O_WRONLY); };
    t.speaker->on_close = [sys] { std::filesystem::remove(sys); };
    auto rec = t.start();
    ASSERT_TRUE(rec.ok());
    t.microphone->feed(std::vector<int16_t>(10, 5));
    auto stopped = rec->stop();
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error(), "No space left on device");
    EXPECT_FALSE(std::filesystem::exists(sys));
  }
}

TEST(Recorder, DroppedWhileRecordingClosesStreamsAndCompletesFiles) {
  Rig t;
  {
    auto rec = t.start();
    ASSERT_TRUE(rec.ok());
    // The recorder is dropped without stop. Dropping it must close both streams and finish both
    // files: the mic's 2 samples give 48 bytes, and sys stays a bare header.
    t.microphone->feed(std::vector<int16_t>{1000, 2000});
  }
  t.levels->wait_released();
  auto bytes = read_bytes(t.mic_wav());
  ASSERT_EQ(bytes.size(), 48u);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 44), expected_header(2));
  EXPECT_EQ(read_bytes(t.sys_wav()), expected_header(0));
}

TEST(PoisonedSink, FinishReportsIt) {
  TempDir dir;
  FakeDevice mic("Microfone", MIC16K, std::nullopt);
  // With loopback false, the device's input config is used.
  auto capture = open_capture(mic, false, dir / "mic.wav", std::make_shared<PeakCell>(0));
  ASSERT_TRUE(capture.ok()) << capture.error();
  capture->sink->poison_for_test();
  // The poisoned lock drops the block, so the file gets no samples.
  mic.feed(std::vector<int16_t>{1, 2, 3});
  auto done = finish_capture(std::move(capture).value());
  ASSERT_FALSE(done.ok());
  // finish_capture reports the poisoning instead of finishing the writer, whose release still
  // completes a header for 0 samples.
  EXPECT_EQ(done.error(), "lock do writer envenenado");
  EXPECT_EQ(read_bytes(dir / "mic.wav"),
            expected_header(0));  // released unfinished: header completed
}

TEST(OpenCapture, FailureTexts) {
  TempDir dir;
  struct Case {
    std::function<void(FakeDevice&)> setup;
    bool loopback;
    const char* expected;
  };
  // Each error is prefixed by the stage that failed: config, sample format, stream build, or play.
  const Case cases[] = {
      {[](FakeDevice& d) { d.input.reset(); }, false, "config do device: não é entrada"},
      {[](FakeDevice& d) {
         d.input = StreamConfig{16000, 1, SampleFormat::I24};
       },
       false, "formato de sample não suportado: i24"},
      {[](FakeDevice& d) {
         d.input = StreamConfig{16000, 1, SampleFormat::DsdU16};
       },
       false, "formato de sample não suportado: dsdu16"},
      {[](FakeDevice& d) { d.build_error = "sem memória"; }, false,
       "stream de captura: sem memória"},
      {[](FakeDevice& d) { d.play_error = "ocupado"; }, false, "iniciar stream: ocupado"},
      {[](FakeDevice&) {}, true, "config do device: não é saída"},
  };
  for (const auto& c : cases) {
    FakeDevice mic("Microfone", MIC16K, std::nullopt);
    c.setup(mic);
    auto capture = open_capture(mic, c.loopback, dir / "mic.wav", std::make_shared<PeakCell>(0));
    ASSERT_FALSE(capture.ok());
    EXPECT_EQ(capture.error(), c.expected);
  }
}

}  // namespace
}  // namespace velmor::audio
