/*
 * Checks the shared recording pieces one at a time. These include integer or float samples
 * converted to float, floats turned into clamped 16-bit WAV samples, and the Resampler's
 * fixed-step linear interpolation, which averages channels and carries its position and last frame
 * between blocks. It also covers the byte layout of the WAV writer and sink, and the
 * CaptureCallback path: convert, raise an atomic PeakCell, then push through a lockable SharedSink
 * that may be empty or poisoned. The level meter thread, which reads and zeroes the peak cells
 * each pass, and case-free device name lookup are tested as well.
 */
#include "audio/private/recorder_common.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <thread>

#include "audio/private/capture.h"
#include "audio/private/level_meter.h"
#include "audio/wav_file.h"
#include "support/temp_dir.h"

namespace velmor::audio {
namespace {

using test::TempDir;
using testing::expected_header;
using testing::read_bytes;
using testing::wav_samples;

// Used to check that conversion passes NaN through and that WAV output turns it into 0.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

// ---- Conversions

TEST(SampleConversion, EachFormatByTable) {
  struct Case {
    SampleFormat format;
    int64_t raw;  // the integer sample (f32 cases use `value`)
    float value;
    float expected;
  };
  // 16-bit values scale by 2^-15, so I16 32767 gives 32767/32768 = 0.999969482421875. U16 is
  // offset by 32768, so 0 maps to -1. I32 scales by 2^-31, so 1 << 16 gives 2^-15, and 2147483647
  // rounds to exactly 1.0 in float. F32 passes through unclamped, so 3.0 stays 3.0.
  const Case cases[] = {
      {SampleFormat::I16, -32768, 0, -1.0f},     {SampleFormat::I16, 32767, 0, 0.999969482421875f},
      {SampleFormat::I16, 1, 0, 0x1p-15f},       {SampleFormat::U16, 0, 0, -1.0f},
      {SampleFormat::U16, 32768, 0, 0.0f},       {SampleFormat::U16, 65535, 0, 0.999969482421875f},
      {SampleFormat::I32, 2147483647, 0, 1.0f},  {SampleFormat::I32, -2147483648LL, 0, -1.0f},
      {SampleFormat::I32, 1 << 16, 0, 0x1p-15f}, {SampleFormat::F32, 0, 3.0f, 3.0f},
      {SampleFormat::F32, 0, -0.25f, -0.25f},
  };
  for (const auto& c : cases) {
    std::vector<float> out;
    // Each branch stores the sample in a local of the matching width, so convert_samples reads it
    // through a pointer of the right type.
    if (c.format == SampleFormat::I16) {
      int16_t x = static_cast<int16_t>(c.raw);
      convert_samples(c.format, &x, 1, out);
    } else if (c.format == SampleFormat::U16) {
      uint16_t x = static_cast<uint16_t>(c.raw);
      convert_samples(c.format, &x, 1, out);
    } else if (c.format == SampleFormat::I32) {
      int32_t x = static_cast<int32_t>(c.raw);
      convert_samples(c.format, &x, 1, out);
    } else {
      convert_samples(c.format, &c.value, 1, out);
    }
    ASSERT_EQ(out.size(), 1u);
    // Exact equality holds because every expected value is a power-of-two fraction that float
    // represents exactly.
    EXPECT_EQ(out[0], c.expected) << sample_format_name(c.format) << " " << c.raw;
  }
  // NaN is checked apart because it never compares equal, not even to itself.
  float nan = NaN;
  std::vector<float> out;
  convert_samples(SampleFormat::F32, &nan, 1, out);
  EXPECT_TRUE(std::isnan(out[0]));
}

// Only I16, I32, U16 and F32 are accepted for capture; the 8-bit, 24-bit, f64 and DSD formats
// listed are refused.
TEST(SampleConversion, OnlyTheFourFormatsAreTaken) {
  for (auto f : {SampleFormat::I16, SampleFormat::I32, SampleFormat::U16, SampleFormat::F32})
    EXPECT_TRUE(is_capture_format(f));
  for (auto f : {SampleFormat::I8, SampleFormat::I24, SampleFormat::U8, SampleFormat::F64,
                 SampleFormat::DsdU32})
    EXPECT_FALSE(is_capture_format(f)) << sample_format_name(f);
}

TEST(WavSample, LimitsScalesAndTruncates) {
  // Each value is multiplied by 32767, truncated toward zero and clamped to ±32767. For example,
  // 0.5 gives 16383.5 → 16383, 0.999969482421875 gives 32766.00003 → 32766, and -1.0 gives -32767,
  // never -32768. NaN gives 0 and +infinity clamps to 32767.
  const std::pair<float, int16_t> cases[] = {
      {0.5f, 16383},
      {1.0f, 32767},
      {3.0f, 32767},
      {-1.0f, -32767},
      {-7.0f, -32767},
      {0.0f, 0},
      {NaN, 0},
      {0.999969482421875f, 32766},
      {-0.999969482421875f, -32766},
      {std::numeric_limits<float>::infinity(), 32767},
  };
  for (auto [v, want] : cases) EXPECT_EQ(wav_sample_from_float(v), want) << v;
}

// ---- Resampler

TEST(Resampler, StereoAt48kGives320SamplesPerBlockAndCarriesThePosition) {
  // The step is the input rate over 16000: 48000 / 16000 = 3, so one output is produced for every
  // three frames.
  Resampler r(48000, 2);
  EXPECT_EQ(r.step, 3.0);
  std::vector<float> block(960 * 2);
  auto fill = [&](int first_frame) {
    // Frame k has the channels k and k + 2: its mean is k + 1.
    for (int f = 0; f < 960; ++f) {
      block[2 * f] = static_cast<float>(first_frame + f);
      block[2 * f + 1] = static_cast<float>(first_frame + f + 2);
    }
  };
  std::vector<float> out;
  fill(0);
  r.process(block, out);
  // The 960 frames give outputs at positions 0, 3, …, 957, which is 320 outputs, and output k is
  // frame 3k's mean, 3k + 1.
  ASSERT_EQ(out.size(), 320u);
  for (size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], static_cast<float>(3 * k + 1)) << k;
  // The next position is 960, one frame past the kept frame 959, so pos is carried as 1.0 relative
  // to that held frame (has_prev 1, prev 960).
  EXPECT_EQ(r.pos, 1.0);
  EXPECT_EQ(r.has_prev, 1u);
  EXPECT_EQ(r.prev, 960.0f);  // frame 959

  out.clear();
  fill(960);
  // Output k is now frame 960 + 3k, whose mean is 960 + 3k + 1.
  r.process(block, out);
  ASSERT_EQ(out.size(), 320u);
  for (size_t k = 0; k < out.size(); ++k)
    ASSERT_EQ(out[k], static_cast<float>(960 + 3 * k + 1)) << k;
  EXPECT_EQ(r.pos, 1.0);
}

TEST(Resampler, InterpolatesAcrossBlocks) {
  Resampler r(24000, 1);  // step 1.5
  std::vector<float> out;
  // Positions 0, 1.5 and 3 give 0, the midpoint of 1 and 2, and 3. The next position, 4.5, lies
  // 1.5 past the last frame, which becomes the held one.
  r.process(std::vector<float>{0, 1, 2, 3}, out);
  EXPECT_EQ(out, (std::vector<float>{0, 1.5f, 3}));
  EXPECT_EQ(r.pos, 1.5);
  out.clear();
  // In the list 3, 4, 5, position 1.5 gives 4.5. The next position, 3.0, lies one frame past the
  // new held frame 5, so pos becomes 1.0.
  r.process(std::vector<float>{4, 5}, out);  // mono list 3, 4, 5
  EXPECT_EQ(out, (std::vector<float>{4.5f}));
  EXPECT_EQ(r.pos, 1.0);
  // 44100 / 16000 = 2.75625.
  EXPECT_EQ(Resampler(44100, 1).step, 2.75625);
}

TEST(Resampler, SmallBlocks) {
  struct Case {
    const char* name;
    uint16_t channels;
    std::vector<std::vector<float>> blocks;
    std::vector<float> expected;
  };
  // At 16000 the step is 1, so each complete frame's channel mean is output as is. For example,
  // 0.25 and 0.75 give 0.5, and 0.1 and 0.3 give 0.2.
  const Case cases[] = {
      // The third sample is an incomplete frame: ignored, not carried.
      {"incomplete frame", 2, {{0.25f, 0.75f, 0.9f}, {0.1f, 0.3f}}, {0.5f, 0.2f}},
      {"channel count 0 as 1", 0, {{0.25f, 0.5f}}, {0.25f, 0.5f}},
      {"empty and frameless blocks change nothing",
       2,
       {{}, {0.5f, 0.5f}, {0.7f}, {}, {1.0f, 1.0f}},
       {0.5f, 1.0f}},
  };
  for (const auto& c : cases) {
    Resampler r(16000, c.channels);
    std::vector<float> out;
    for (const auto& b : c.blocks) r.process(b, out);
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

// ---- WAV files

TEST(WavFile, LayoutByteForByte) {
  TempDir dir;
  auto path = dir / "t.wav";
  auto w = WavWriter::create(path);
  ASSERT_TRUE(w.ok()) << w.error();
  // While writing, both size fields are 0.
  auto before = expected_header(0);
  // expected_header(0) carries 36 in the RIFF size field, so its low byte is zeroed to match the
  // writer's zero placeholder.
  before[4] = 0;  // the RIFF size too
  EXPECT_EQ(read_bytes(path), before);
  for (int16_t s : {int16_t(1), int16_t(-2), int16_t(0x1234)}) ASSERT_TRUE(w->write_sample(s).ok());
  ASSERT_TRUE(w->finalize().ok());
  auto want = expected_header(3);
  // The samples are little-endian: 1 → 01 00, -2 → FE FF, 0x1234 → 34 12.
  for (unsigned char b : {0x01, 0x00, 0xFE, 0xFF, 0x34, 0x12}) want.push_back(b);
  EXPECT_EQ(read_bytes(path), want);
}

TEST(WavFile, EmptyFileReplacesWhatIsThere) {
  TempDir dir;
  auto path = dir / "e.wav";
  { std::ofstream(path) << std::string(1000, 'x'); }
  // The 1000 junk bytes must be truncated away, leaving just the 44-byte header.
  ASSERT_TRUE(write_empty_wav(path).ok());
  auto bytes = read_bytes(path);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(bytes, expected_header(0));
  EXPECT_EQ(testing::le32(bytes, 4), 36u);

  // The parent folder does not exist, so creation fails with the system's error text.
  auto failed = write_empty_wav(dir / "missing" / "e.wav");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "No such file or directory");
}

TEST(WavSink, SixteenKilohertzMonoIsScaledBy32767Over32768) {
  TempDir dir;
  // At 16 kHz mono the step is 1, so every input sample reaches the file. Each I16 sample becomes
  // s/32768, which is then multiplied by 32767 and truncated. For example, 100 gives 99.997 → 99,
  // 1 gives 0, -32768 gives -32767, and 16384 gives 0.5 → 16383.
  auto sink = WavSink::create(dir / "m.wav", 16000, 1);
  ASSERT_TRUE(sink.ok()) << sink.error();
  auto shared = std::make_shared<SharedSink>(std::move(sink).value());
  auto peak = std::make_shared<PeakCell>(0);
  CaptureCallback cb(SampleFormat::I16, peak, shared);
  std::vector<int16_t> in = {100, -100, 1, -1, -32768, 32767, 16384};
  cb(in.data(), in.size());
  // The peak is the largest magnitude seen, here |-32768| / 32768 = 1.0.
  EXPECT_EQ(peak_value(peak->load()), 1.0f);
  ASSERT_TRUE(std::move(**shared->lock()).finish().ok());
  EXPECT_EQ(wav_samples(dir / "m.wav"),
            (std::vector<int16_t>{99, -99, 0, 0, -32767, 32766, 16383}));
  EXPECT_EQ(read_bytes(dir / "m.wav").size(), 44u + 2 * in.size());
}

TEST(WavSink, NanIsWrittenAsZeroAndSpoilsWhatIsInterpolatedFromIt) {
  TempDir dir;
  auto sink = WavSink::create(dir / "n.wav", 24000, 1);  // step 1.5
  auto shared = std::make_shared<SharedSink>(std::move(sink).value());
  auto peak = std::make_shared<PeakCell>(0);
  CaptureCallback cb(SampleFormat::F32, peak, shared);
  std::vector<float> in = {0.5f, NaN, 1.0f, 1.0f};  // positions 0, 1.5, 3
  cb(in.data(), in.size());
  // NaN does not lower or replace the peak; the two 1.0 samples set it, and the NaN-only block
  // below leaves it unchanged.
  EXPECT_EQ(peak_value(peak->load()), 1.0f);
  std::vector<float> nan_only = {NaN, NaN};
  cb(nan_only.data(), nan_only.size());
  EXPECT_EQ(peak_value(peak->load()), 1.0f);
  ASSERT_TRUE(std::move(**shared->lock()).finish().ok());
  // Position 0 is (NaN - 0.5) * 0 + 0.5, position 1.5 lies between NaN and
  // 1.0, position 3 is the last frame; the NaN block's position 1.5 lies
  // between two NaNs.
  EXPECT_EQ(wav_samples(dir / "n.wav"), (std::vector<int16_t>{0, 0, 32767, 0}));
}

// The sink goes out of scope without finish, yet its header still records the 2 samples: 44 + 2 ×
// 2 = 48 bytes.
TEST(WavSink, ReleasedUnfinishedStillCompletesItsHeader) {
  TempDir dir;
  {
    auto sink = WavSink::create(dir / "r.wav", 16000, 1);
    ASSERT_TRUE(sink->push(std::vector<float>{0.5f, -0.5f}).ok());
  }
  auto bytes = read_bytes(dir / "r.wav");
  ASSERT_EQ(bytes.size(), 48u);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 44), expected_header(2));
}

TEST(WavSink, ZeroRateIsRefused) {
  TempDir dir;
  auto sink = WavSink::create(dir / "z.wav", 0, 2);
  ASSERT_FALSE(sink.ok());
  // A zero sample rate is refused at creation, with an error naming the value.
  EXPECT_EQ(sink.error(), "taxa de amostragem inválida: 0");
}

// ---- Capture callback

TEST(CaptureCallback, EmptyFinishedAndPoisonedSinks) {
  TempDir dir;
  auto shared = std::make_shared<SharedSink>(WavSink::create(dir / "c.wav", 16000, 1).value());
  auto peak = std::make_shared<PeakCell>(0);
  CaptureCallback cb(SampleFormat::F32, peak, shared);

  // A null pointer with count 0 must be handled without reading anything.
  cb(nullptr, 0);  // an empty block: no peak, nothing written
  EXPECT_EQ(peak->load(), 0u);

  std::vector<float> loud = {-0.75f};
  // Taking the sink out leaves the SharedSink empty; the callback then writes nothing, so the file
  // stays at 44 bytes, but it still raises the peak.
  auto finished = std::exchange(*shared->lock(), std::nullopt);
  ASSERT_TRUE(std::move(*finished).finish().ok());
  cb(loud.data(), loud.size());  // after the finish: still raises the peak
  EXPECT_EQ(peak_value(peak->load()), 0.75f);
  EXPECT_EQ(read_bytes(dir / "c.wav").size(), 44u);

  auto poisoned = std::make_shared<SharedSink>(WavSink::create(dir / "p.wav", 16000, 1).value());
  // With the lock poisoned the block is dropped before the resampler, as has_prev 0 shows, while
  // the peak still rises from 0.75 to 0.9.
  poisoned->poison_for_test();
  CaptureCallback dropped(SampleFormat::F32, peak, poisoned);
  std::vector<float> louder = {0.9f};
  dropped(louder.data(), louder.size());
  EXPECT_EQ(peak_value(peak->load()), 0.9f);
  EXPECT_EQ((*poisoned->lock())->resampler().has_prev, 0u);  // nothing pushed
}

TEST(PeakCell, RaisedOnlyUpwardAcrossThreads) {
  PeakCell cell(0);
  raise_peak(cell, 0.5f);
  // raise_peak keeps only the maximum, so 0.25 after 0.5 is ignored.
  raise_peak(cell, 0.25f);
  EXPECT_EQ(peak_value(cell.load()), 0.5f);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&cell, t] {
      for (int i = 0; i < 10000; ++i)
        raise_peak(cell, static_cast<float>(i % 1000 + t * 1000) / 4000.0f);
    });
  for (auto& th : threads) th.join();
  // The largest value offered is (999 + 3 × 1000) / 4000, from thread 3; across 40000 concurrent
  // raises, that value must be the one that survives.
  EXPECT_EQ(peak_value(cell.load()), 3999.0f / 4000.0f);
}

// ---- Level meter

TEST(LevelMeter, ReportsCappedPeaksTimesPointTwoAndStopsWithinOnePass) {
  struct Shared {
    std::mutex m;
    std::vector<std::pair<float, float>> reports;
    std::atomic<bool> stop_seen{false};
    size_t after_stop = 0;
  };
  auto shared = std::make_shared<Shared>();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The cells hold float bit patterns as uint32.
  auto mic = std::make_shared<PeakCell>(std::bit_cast<uint32_t>(0.5f));
  auto sys = std::make_shared<PeakCell>(std::bit_cast<uint32_t>(3.0f));
  // The callback holds the only owning copy of the token once it is reset below, so `released`
  // expires just when the meter thread drops the callback.
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> released = token;
  LevelCallback cb = [shared, token](float m, float s) {
    std::lock_guard lock(shared->m);
    shared->reports.emplace_back(m, s);
    if (shared->stop_seen) ++shared->after_stop;
  };
  token.reset();
  // Each pass reads and zeroes both cells, caps each at 1.0 and reports it times 0.2. So the first
  // report is 0.5 × 0.2 = 0.1f and min(3.0, 1) × 0.2 = 0.2f, and the second is 0, 0.
  std::thread meter(level_meter_loop, stop, std::move(cb), mic, sys);
  // Wait for the second report: the cells are read and zeroed each pass.
  for (;;) {
    {
      std::lock_guard lock(shared->m);
      if (shared->reports.size() >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  raise_peak(*mic, 1.0f);
  {
    std::lock_guard lock(shared->m);
    shared->stop_seen = true;
  }
  stop->store(true);
  meter.join();
  // At most one pass may still report after the stop flag is set.
  EXPECT_LE(shared->after_stop, 1u);
  EXPECT_TRUE(released.expired());  // the callback went with the thread
  ASSERT_GE(shared->reports.size(), 2u);
  // The doubles are 0.1f and 0.2f widened exactly.
  EXPECT_EQ(static_cast<double>(shared->reports[0].first), 0.10000000149011612);
  EXPECT_EQ(static_cast<double>(shared->reports[0].second), 0.20000000298023224);
  EXPECT_EQ(shared->reports[1], (std::pair<float, float>{0.0f, 0.0f}));
}

// ---- Device lookup

TEST(FindDeviceIndex, CaseAndPositionFreeUnicodeMatch) {
  const std::vector<std::string> names = {"Alto-falantes (Realtek Audio)", "(sem nome)",
                                          "ÉCRAN HDMI", "Σ Mic"};
  // Matching is a case-free substring search with Unicode case folding. For example, "écran" finds
  // "ÉCRAN HDMI" and "σ" finds "Σ Mic". An empty string matches the first name, and no match gives
  // nullopt.
  const std::pair<const char*, std::optional<size_t>> cases[] = {
      {"realtek", 0},  {"", 0},  {"écran", 2},           {"hdmi", 2},
      {"SEM NOME", 1}, {"σ", 3}, {"nada", std::nullopt},
  };
  for (auto [wanted, expected] : cases)
    EXPECT_EQ(find_device_index(names, wanted), expected) << wanted;
  // An empty list has no first name, so even the empty string finds nothing.
  EXPECT_EQ(find_device_index({}, ""), std::nullopt);
}

}  // namespace
}  // namespace velmor::audio
