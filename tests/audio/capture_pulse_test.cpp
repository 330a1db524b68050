// Real capture through the PulseAudio backend: the test environment's server
// (a virtual speaker "spk" as default sink, a virtual microphone "mic" fed
// through the sink "micfeed") and private servers started here for device
// layouts the shared one must not be bent into.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "audio/levels.h"
#include "audio/private/capture.h"
#include "audio/private/capture_backend.h"
#include "audio/private/recorder_common.h"
#include "audio/recorder.h"
#include "audio/wav_file.h"
#include "support/temp_dir.h"

// The test's own environment, passed to children when no env list is given.
extern char** environ;

namespace velmor::audio {
namespace {

using test::TempDir;
using testing::Levels;
using testing::read_bytes;
using testing::wav_samples;
using Clock = std::chrono::steady_clock;

// The highest value any mic or system level report may reach.
constexpr double FULL_SCALE_LEVEL = 0.20000000298023224;

// ---- Child processes

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>* env = nullptr) {
  std::vector<char*> args;
  // posix_spawnp takes non-const pointers; the strings stay alive in argv for the whole call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    for (const auto& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  // Quiet children: their output is not what the tests look at.
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  // The child's stdout and stderr both go to /dev/null.
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // With env given, the child sees only those variables; otherwise it inherits this process's
  // environment.
  int rc = posix_spawnp(&pid, args[0], &quiet, nullptr, args.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&quiet);
  // -1 on failure, so callers check for pid > 0.
  return rc == 0 ? pid : -1;
}

int wait_exit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // -1 if waitpid fails or the child was ended by a signal; otherwise its exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run(const std::vector<std::string>& argv, const std::vector<std::string>* env = nullptr) {
  pid_t pid = spawn(argv, env);
  return pid < 0 ? -1 : wait_exit(pid);
}

// ---- Signals

// The samples of a 16-bit mono WAV file (any rate), and its rate.
std::pair<std::vector<float>, uint32_t> read_wav(const std::filesystem::path& p) {
  auto b = read_bytes(p);
  // Byte 24 is the sample rate in a canonical fmt chunk.
  uint32_t rate = testing::le32(b, 24);
  size_t at = 12;
  // Walks chunks from byte 12, each an id and a size, stepping 8 + size until "data"; for example,
  // a chunk of size 26 moves at forward by 34.
  while (at + 8 <= b.size() && std::string(b.begin() + at, b.begin() + at + 4) != "data")
    at += 8 + testing::le32(b, at + 4);
  std::vector<float> out;
  // Little-endian 16-bit samples scaled into [-1, 1). With no data chunk found, at is past the end
  // and nothing is read.
  for (size_t i = at + 8; i + 1 < b.size(); i += 2)
    out.push_back(static_cast<float>(static_cast<int16_t>(b[i] | (b[i + 1] << 8))) / 32768.0f);
  return {out, rate};
}

std::vector<float> to_16k(const std::vector<float>& x, uint32_t rate) {
  std::vector<float> out;
  // Linear interpolation at steps of rate / 16000 input samples. From 22050 Hz the step is about
  // 1.378, so output sample 1 lies between inputs 1 and 2 at fraction 0.378.
  const double step = rate / 16000.0;
  for (double pos = 0; pos + 1 < x.size(); pos += step) {
    auto i = static_cast<size_t>(pos);
    out.push_back(static_cast<float>(x[i] + (x[i + 1] - x[i]) * (pos - i)));
  }
  return out;
}

std::vector<float> track(const std::filesystem::path& p) {
  std::vector<float> out;
  for (int16_t s : wav_samples(p)) out.push_back(s / 32768.0f);
  return out;
}

// The best normalised cross-correlation of `ref` within `rec`: a coarse
// search on 10 ms energy envelopes, then sample by sample around it. The
// recording may also have begun a little after the sound did.
double best_correlation(std::vector<float> rec, const std::vector<float>& ref) {
  // 4000 samples of leading silence let ref align even when the recording started up to 0.25 s
  // after the sound did.
  rec.insert(rec.begin(), 16000 / 4, 0.0f);
  // An empty ref, or one longer than the padded recording, scores 0.
  if (rec.size() < ref.size() || ref.empty()) return 0.0;
  // 160 samples is 10 ms at 16 kHz.
  constexpr size_t W = 160;
  auto envelope = [](const std::vector<float>& x) {
    std::vector<double> e;
    for (size_t i = 0; i + W <= x.size(); i += W) {
      double s = 0;
      for (size_t k = 0; k < W; ++k) s += double(x[i + k]) * x[i + k];
      e.push_back(std::sqrt(s));
    }
    return e;
  };
  auto er = envelope(rec), ef = envelope(ref);
  size_t coarse = 0;
  double best_env = -1;
  for (size_t lag = 0; lag + ef.size() <= er.size(); ++lag) {
    double dot = 0, norm = 0;
    for (size_t i = 0; i < ef.size(); ++i) {
      dot += er[lag + i] * ef[i];
      norm += er[lag + i] * er[lag + i];
    }
    // Only the recording's envelope is normalised; ref's envelope norm is the same at every lag,
    // so it cannot change which lag wins.
    double c = norm > 0 ? dot / std::sqrt(norm) : 0;
    if (c > best_env) best_env = c, coarse = lag;
  }
  double ref_energy = 0;
  for (float v : ref) ref_energy += double(v) * v;
  double best = 0;
  // The fine search covers two windows either side of the coarse lag, clamped to 0 and to the last
  // lag where ref still fits.
  const size_t centre = coarse * W, max_lag = rec.size() - ref.size();
  for (size_t lag = centre > 2 * W ? centre - 2 * W : 0; lag <= std::min(centre + 2 * W, max_lag);
       ++lag) {
    double dot = 0, energy = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
      dot += double(rec[lag + i]) * ref[i];
      energy += double(rec[lag + i]) * rec[lag + i];
    }
    // Cosine similarity of the two spans: 1.0 only when the recording is a positive multiple of
    // ref there. Negative scores never beat the initial 0.
    if (energy > 0) best = std::max(best, dot / std::sqrt(energy * ref_energy));
  }
  return best;
}

double rms(const std::vector<float>& x) {
  double s = 0;
  for (float v : x) s += double(v) * v;
  // 0 for an empty signal, which also avoids dividing by zero.
  return x.empty() ? 0 : std::sqrt(s / x.size());
}

// ---- A private PulseAudio server with the given modules

class PrivateServer {
 public:
  // `keep_running` names monitor sources to read from all along: an idle
  // null sink otherwise starts delivering late.
  explicit PrivateServer(const std::string& modules, std::vector<std::string> keep_running = {}) {
    // All of the server's files live under the temp dir, including its HOME, runtime and state
    // folders.
    auto run_dir = dir_.path() / "run";
    std::filesystem::create_directories(run_dir / "pulse");
    std::filesystem::create_directories(dir_.path() / "state");
    auto socket = (dir_.path() / "native").string();
    {
      // The native protocol on a private socket with anonymous auth, followed by the caller's
      // modules.
      std::ofstream pa(dir_.path() / "server.pa");
      pa << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket << "\n"
         << modules;
    }
    const char* path = std::getenv("PATH");
    // A minimal environment: only PATH is carried over, clients are pointed at this socket, and
    // the D-Bus address is disabled.
    env_ = {"PATH=" + std::string(path ? path : "/usr/bin:/bin"),
            "HOME=" + dir_.path().string(),
            "XDG_RUNTIME_DIR=" + run_dir.string(),
            "PULSE_RUNTIME_PATH=" + (run_dir / "pulse").string(),
            "PULSE_STATE_PATH=" + (dir_.path() / "state").string(),
            "PULSE_COOKIE=" + (dir_.path() / "cookie").string(),
            "PULSE_SERVER=unix:" + socket,
            "DBUS_SESSION_BUS_ADDRESS=disabled:"};
    address_ = "unix:" + socket;
    // -n skips the default script and -F loads this one. Running without daemonizing keeps pid_
    // the server itself, so it can be killed and reaped.
    pid_ = spawn({"pulseaudio", "-n", "-F", (dir_.path() / "server.pa").string(), "--daemonize=no",
                  "--exit-idle-time=-1", "--disallow-exit=yes", "--use-pid-file=no",
                  "--log-target=file:" + (dir_.path() / "pulse.log").string()},
                 &env_);
    // Polls pactl info up to 500 times at 20 ms, about 10 s in all; ready_ stays false if the
    // server never answers.
    for (int i = 0; i < 500 && pid_ > 0; ++i) {
      if (run({"pactl", "info"}, &env_) == 0) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ready_)
      for (const auto& source : keep_running)
        keepers_.push_back(spawn({"pacat", "-r", "-d", source, "--latency-msec=10"}, &env_));
  }
  ~PrivateServer() {
    // Readers are stopped and reaped before the server they read from.
    for (pid_t k : keepers_) {
      if (k <= 0) continue;
      kill(k, SIGTERM);
      wait_exit(k);
    }
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      wait_exit(pid_);
    }
  }
  bool ready() const { return ready_; }
  const std::string& address() const { return address_; }
  // Runs a client program (paplay, pactl) against this server.
  int client(const std::vector<std::string>& argv) { return run(argv, &env_); }
  pid_t client_async(const std::vector<std::string>& argv) { return spawn(argv, &env_); }

 private:
  TempDir dir_;
  std::vector<std::string> env_;
  std::string address_;
  pid_t pid_ = -1;
  std::vector<pid_t> keepers_;
  bool ready_ = false;
};

// One null-sink line with the given format, rate and channels; the description repeats the sink
// name.
std::string fmt_module(const char* sink, const char* format, uint32_t rate, uint16_t channels) {
  return std::string("load-module module-null-sink sink_name=") + sink + " format=" + format +
         " rate=" + std::to_string(rate) + " channels=" + std::to_string(channels) +
         " sink_properties=device.description=" + sink + "\n";
}

class PulseCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("VELMOR_TEST_ENV"))
      GTEST_SKIP() << "needs the test environment's sound server";
  }
  std::filesystem::path speech(const char* name, const char* words) {
    auto p = dir / name;
    // A failed synthesis is only reported; the path is returned either way.
    EXPECT_EQ(run({"espeak-ng", "-v", "pt", "-w", p.string(), words}), 0);
    return p;
  }
  std::string start_logged(const std::function<Result<Recorder, std::string>()>& start,
                           std::optional<Recorder>& out) {
    ::testing::internal::CaptureStderr();
    auto r = start();
    std::string log = ::testing::internal::GetCapturedStderr();
    if (r.ok())
      out.emplace(std::move(r).value());
    else
      last_error = r.error();
    return log;
  }
  TempDir dir;
  std::string last_error;
};

TEST_F(PulseCapture, SpeechFromBothSourcesEndsUpInTheirTracks) {
  auto sys_speech = speech("sys-speech.wav", "o sistema toca esta frase durante a reunião");
  auto mic_speech = speech("mic-speech.wav", "um dois três quatro cinco, testando o microfone");
  auto levels = std::make_shared<Levels>();
  std::optional<Recorder> rec;
  auto log = start_logged(
      [&] { return Recorder::start(dir / "rec", std::nullopt, Levels::make(levels)); }, rec);
  ASSERT_TRUE(rec) << last_error;
  EXPECT_EQ(
      log,
      "velmor-local: gravando (wasapi) — mic: Virtual_Microphone | sistema: Virtual_Speaker\n");
  const auto t0 = Clock::now();

  // System speech goes to the default sink, and mic speech goes into micfeed, which feeds the
  // virtual microphone.
  pid_t to_sys = spawn({"paplay", sys_speech.string()});
  pid_t to_mic = spawn({"paplay", "--device=micfeed", mic_speech.string()});
  EXPECT_EQ(wait_exit(to_sys), 0);
  EXPECT_EQ(wait_exit(to_mic), 0);
  // A short tail, so the end of both phrases is captured before the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));

  // Marked before stop, so any level report that still arrives counts in after_stop, which may be
  // at most 1.
  levels->mark_stopped();
  auto files = rec->stop();
  const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
  ASSERT_TRUE(files.ok()) << files.error();
  levels->wait_released();

  auto sys = track(files->sys_path), mic = track(files->mic_path);
  auto [sys_ref_raw, sys_rate] = read_wav(sys_speech);
  auto [mic_ref_raw, mic_rate] = read_wav(mic_speech);
  // The references are resampled to 16 kHz, the rate the tracks are compared at.
  auto sys_ref = to_16k(sys_ref_raw, sys_rate), mic_ref = to_16k(mic_ref_raw, mic_rate);
  EXPECT_GT(best_correlation(sys, sys_ref), 0.8);
  EXPECT_GT(best_correlation(mic, mic_ref), 0.8);
  EXPECT_LT(best_correlation(mic, sys_ref), 0.4);  // the tracks are not crossed
  EXPECT_LT(best_correlation(sys, mic_ref), 0.4);

  // Each track covers the recording: its length against the duration.
  for (const auto* t : {&sys, &mic}) {
    const double secs = t->size() / 16000.0;
    EXPECT_NEAR(secs, elapsed, 0.5);
    // duration_secs may be at most 0.5 s over the track's length and at most 1 s under it.
    EXPECT_LE(static_cast<double>(files->duration_secs), secs + 0.5);
    EXPECT_GE(static_cast<double>(files->duration_secs) + 1.0, secs);
  }
  // Whole seconds, the fraction dropped (the test's clock ran a little longer).
  EXPECT_LE(static_cast<double>(files->duration_secs), elapsed + 0.05);
  // Whole seconds only: the duration lies within just over a second below the measured time.
  EXPECT_GT(static_cast<double>(files->duration_secs), elapsed - 1.1);

  // About five reports a second, in range, with both sources heard.
  std::lock_guard lock(levels->m);
  // Between 60% of five reports a second and five a second plus two; for example, 6 s elapsed
  // allows 18 to 32 reports.
  EXPECT_GE(levels->reports.size(), static_cast<size_t>(elapsed * 5 * 0.6));
  EXPECT_LE(levels->reports.size(), static_cast<size_t>(elapsed * 5) + 2);
  EXPECT_LE(levels->after_stop, 1u);
  float mic_max = 0, sys_max = 0;
  for (auto [m, s] : levels->reports) {
    EXPECT_GE(m, 0.0f);
    EXPECT_GE(s, 0.0f);
    EXPECT_LE(double(m), FULL_SCALE_LEVEL);
    EXPECT_LE(double(s), FULL_SCALE_LEVEL);
    mic_max = std::max(mic_max, m);
    sys_max = std::max(sys_max, s);
  }
  // Each source's level rose above 0.01 at least once.
  EXPECT_GT(mic_max, 0.01f);
  EXPECT_GT(sys_max, 0.01f);
}

TEST_F(PulseCapture, NamedSystemDeviceAmongTheEndpoints) {
  const std::pair<const char*, const char*> cases[] = {
      {"mic_feed", "Mic_Feed"},             // another output, by part of its name
      {"não existe", "Virtual_Speaker"},    // no match: the default output
      {"VIRTUAL_MICRO", "(indisponível)"},  // an input has no output to loop back
  };
  for (auto [wanted, shown] : cases) {
    SCOPED_TRACE(wanted);
    std::optional<Recorder> rec;
    auto log =
        start_logged([&] { return Recorder::start(dir / "named", std::string(wanted), {}); }, rec);
    ASSERT_TRUE(rec) << last_error;
    EXPECT_EQ(log,
              std::string("velmor-local: gravando (wasapi) — mic: Virtual_Microphone | sistema: ") +
                  shown + "\n");
    // Each case's recording must stop cleanly before the next one starts.
    ASSERT_TRUE(rec->stop().ok());
  }
}

TEST_F(PulseCapture, MicrophoneAloneWhenThereIsNoOutputDevice) {
  // A sine source and no sink at all, so there is no output to loop back.
  PrivateServer server(
      "load-module module-sine-source source_name=sine rate=16000 frequency=440 "
      "source_properties=device.description=Sine_Mic\nset-default-source sine\n");
  ASSERT_TRUE(server.ready());
  auto backend = make_pulse_backend(server.address());
  ASSERT_TRUE(backend.ok()) << backend.error();
  // No sink means no default output device.
  EXPECT_EQ((*backend)->default_output_device(), nullptr);
  auto levels = std::make_shared<Levels>();
  std::optional<Recorder> rec;
  auto log = start_logged(
      [&] { return Recorder::start(*backend, dir / "rec", std::nullopt, Levels::make(levels)); },
      rec);
  ASSERT_TRUE(rec) << last_error;
  EXPECT_EQ(log, "velmor-local: gravando (wasapi) — mic: Sine_Mic | sistema: (indisponível)\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  auto files = rec->stop();
  ASSERT_TRUE(files.ok()) << files.error();
  levels->wait_released();
  // The system file is only a header with zero data bytes.
  EXPECT_EQ(read_bytes(files->sys_path), testing::expected_header(0));
  auto mic = track(files->mic_path);
  // More than a quarter second of mic audio was written.
  EXPECT_GT(mic.size(), 16000u / 4);
  EXPECT_GT(rms(mic), 0.05);  // the sine (amplitude about 0.3 at full volume)
  // With no system source, every system level report is 0.
  for (auto [m, s] : levels->reports) EXPECT_EQ(s, 0.0f);
}

TEST_F(PulseCapture, A24BitMicrophoneIsLeftOut) {
  // A 24-bit mic, built by remapping a 24-bit null sink's monitor; spk.monitor is read all along.
  PrivateServer server(
      "load-module module-null-sink sink_name=spk format=float32le rate=48000 channels=2 "
      "sink_properties=device.description=Speaker\n"
      "load-module module-null-sink sink_name=s24 format=s24le rate=48000 channels=1\n"
      "load-module module-remap-source master=s24.monitor source_name=mic24 format=s24le "
      "source_properties=device.description=Mic_24\n"
      "set-default-sink spk\nset-default-source mic24\n",
      {"spk.monitor"});
  ASSERT_TRUE(server.ready());
  auto backend = make_pulse_backend(server.address());
  ASSERT_TRUE(backend.ok()) << backend.error();
  auto mic_device = (*backend)->default_input_device();
  ASSERT_NE(mic_device, nullptr);
  auto config = mic_device->default_input_config();
  ASSERT_TRUE(config.ok()) << config.error();
  // The 24-bit mic reports the format name i24.
  EXPECT_EQ(sample_format_name(config->sample_format), "i24");

  auto sys_speech = speech("s.wav", "só o sistema");
  std::optional<Recorder> rec;
  auto log =
      start_logged([&] { return Recorder::start(*backend, dir / "rec", std::nullopt, {}); }, rec);
  ASSERT_TRUE(rec) << last_error;
  // The mic is left out, but recording still starts with the system device alone.
  EXPECT_EQ(log, "velmor-local: gravando (wasapi) — mic: (indisponível) | sistema: Speaker\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(server.client({"paplay", "--device=spk", sys_speech.string()}), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto files = rec->stop();
  ASSERT_TRUE(files.ok()) << files.error();
  // The mic file is only a header with zero data bytes.
  EXPECT_EQ(read_bytes(files->mic_path), testing::expected_header(0));
  auto [ref, rate] = read_wav(sys_speech);
  EXPECT_GT(best_correlation(track(files->sys_path), to_16k(ref, rate)), 0.8);
}

TEST_F(PulseCapture, DeviceFormatsMapToOurNamesAndByteOrderIsHandled) {
  struct Case {
    const char* sink;
    const char* pulse_format;
    uint32_t rate;
    uint16_t channels;
    const char* name;  // ours
    bool taken;
  };
  // taken marks the formats open_capture accepts. u8 and s24-32le are refused with a message
  // naming our format, and ulaw maps to i16.
  const Case cases[] = {
      {"f_s16be", "s16be", 22050, 1, "i16", true},
      {"f_s32le", "s32le", 48000, 2, "i32", true},
      {"f_float32be", "float32be", 44100, 2, "f32", true},
      {"f_ulaw", "ulaw", 16000, 1, "i16", true},
      {"f_u8", "u8", 8000, 1, "u8", false},
      {"f_s24_32", "s24-32le", 48000, 2, "i24", false},
  };
  std::string modules;
  std::vector<std::string> monitors;
  for (const auto& c : cases) {
    modules += fmt_module(c.sink, c.pulse_format, c.rate, c.channels);
    monitors.push_back(std::string(c.sink) + ".monitor");
  }
  // Every sink's monitor is read all along.
  PrivateServer server(modules, monitors);
  ASSERT_TRUE(server.ready());
  auto backend = make_pulse_backend(server.address());
  ASSERT_TRUE(backend.ok()) << backend.error();
  auto devices = (*backend)->devices();
  ASSERT_TRUE(devices.ok()) << devices.error();
  ASSERT_EQ(devices->size(), std::size(cases));  // the sinks; monitors are not endpoints

  auto words = speech("w.wav", "a ordem dos bytes importa");
  auto [ref_raw, ref_rate] = read_wav(words);
  const auto ref = to_16k(ref_raw, ref_rate);
  std::vector<std::optional<Capture>> captures(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.sink);
    // Devices are compared by index, so they must come back in the order the modules were loaded.
    auto& device = *(*devices)[i];
    EXPECT_EQ(device.name().value(), c.sink);
    auto config = device.default_output_config();
    ASSERT_TRUE(config.ok()) << config.error();
    EXPECT_EQ(sample_format_name(config->sample_format), c.name);
    EXPECT_EQ(config->sample_rate, c.rate);
    EXPECT_EQ(config->channels, c.channels);
    // An output device has no input config.
    EXPECT_FALSE(device.default_input_config().ok());  // an output device

    auto capture = open_capture(device, true, dir.path() / (std::string(c.sink) + ".wav"),
                                std::make_shared<PeakCell>(0));
    if (c.taken) {
      ASSERT_TRUE(capture.ok()) << capture.error();
      captures[i] = std::move(capture).value();
    } else {
      ASSERT_FALSE(capture.ok());
      // The refusal names our format name, not the server's.
      EXPECT_EQ(capture.error(), std::string("formato de sample não suportado: ") + c.name);
    }
  }
  // Lets the captures start before anything plays.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::vector<pid_t> players;
  for (size_t i = 0; i < std::size(cases); ++i)
    if (captures[i])
      players.push_back(server.client_async(
          {"paplay", "--device=" + std::string(cases[i].sink), words.string()}));
  for (pid_t p : players) EXPECT_EQ(wait_exit(p), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (size_t i = 0; i < std::size(cases); ++i) {
    if (!captures[i]) continue;
    SCOPED_TRACE(cases[i].sink);
    // Finishing writes the file that is compared with the reference below.
    ASSERT_TRUE(finish_capture(std::move(*captures[i])).ok());
    // Speech through the device's own format comes back as the same speech.
    EXPECT_GT(best_correlation(track(dir.path() / (std::string(cases[i].sink) + ".wav")), ref),
              0.8);
  }
}

size_t thread_count() {
  size_t n = 0;
  // Linux lists one entry per thread of this process under /proc/self/task.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST_F(PulseCapture, NoSourceAtAllStartsNothing) {
  // Only the native protocol is loaded, so the server has no devices at all.
  PrivateServer server("");
  ASSERT_TRUE(server.ready());
  // Counted before the backend exists, so its own thread must not be among the threads counted
  // later.
  const size_t threads_before = thread_count();
  auto levels = std::make_shared<Levels>();
  {
    auto backend = make_pulse_backend(server.address());
    ASSERT_TRUE(backend.ok()) << backend.error();
    std::optional<Recorder> rec;
    auto log = start_logged(
        [&] {
          return Recorder::start(*backend, dir / "rec", std::string("qualquer"),
                                 Levels::make(levels));
        },
        rec);
    EXPECT_FALSE(rec);
    EXPECT_EQ(last_error,
              "nenhuma fonte de áudio capturável (nem loopback do sistema, nem microfone)");
    // Nothing was logged, since no start line is written when start fails.
    EXPECT_EQ(log, "");
    // alive has expired: whatever Levels::make handed to start was released along with the failed
    // start.
    EXPECT_TRUE(levels->alive.expired());
  }
  EXPECT_EQ(thread_count(), threads_before);  // the backend's own thread ended with it
  // The failed start sent no level reports.
  EXPECT_TRUE(levels->reports.empty());
}

TEST(PulseBackend, UnreachableServerIsAnError) {
  // A socket path that does not exist; only a non-empty message is required.
  auto backend = make_pulse_backend(std::string("unix:/nonexistent/velmor/native"));
  ASSERT_FALSE(backend.ok());
  EXPECT_FALSE(backend.error().empty());
}

}  // namespace
}  // namespace velmor::audio
