// The recorder's building blocks: the track writer (16 kHz mono 16-bit WAV),
// the down-mix and resampler, the per-block capture callback with its peak
// cell. Private to the audio module.
#pragma once
#ifndef VELMOR_AUDIO_INTERNALS
#error "audio/private/ belongs to the audio module: include audio/recorder.h"
#endif

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/private/capture_backend.h"
#include "audio/recorder.h"
#include "util/guarded.h"
#include "util/result.h"

namespace velmor::audio {

// A 16 kHz mono 16-bit PCM WAV file being written. The header goes first
// with both size fields 0; finalize writes them. A writer dropped without
// finalize finalises itself, ignoring errors, so the file stays valid.
class WavWriter {
 public:
  static Result<WavWriter, std::string> create(const std::filesystem::path& path);
  WavWriter(WavWriter&& other) noexcept;
  WavWriter& operator=(WavWriter&& other) noexcept;
  ~WavWriter();

  Result<Ok, std::string> write_sample(int16_t sample);
  Result<Ok, std::string> finalize();
  uint64_t data_bytes() const { return data_bytes_; }

 private:
  explicit WavWriter(std::FILE* file) : file_(file) {}
  Result<Ok, std::string> flush_buffer();
  void close_quietly();

  std::FILE* file_ = nullptr;
  uint64_t data_bytes_ = 0;
  std::vector<unsigned char> pending_;
};

// The 44-byte WAV file without samples, replacing whatever is at `path`.
Result<Ok, std::string> write_empty_wav(const std::filesystem::path& path);

// Carries the down-mix to mono and the linear-interpolation resampling to
// 16 kHz from one block to the next.
struct Resampler {
  uint32_t has_prev = 0;
  float prev = 0.0f;
  uint64_t channels = 1;
  double step = 1.0;
  double pos = 0.0;

  Resampler(uint32_t sample_rate, uint16_t channel_count);
  // Appends this block's output samples to `out`.
  void process(std::span<const float> block, std::vector<float>& out);

 private:
  std::vector<float> mono_;  // reused from block to block
};

// One track: resampled, converted to 16-bit and written as blocks arrive.
class WavSink {
 public:
  static Result<WavSink, std::string> create(const std::filesystem::path& path,
                                             uint32_t sample_rate, uint16_t channels);
  Result<Ok, std::string> push(std::span<const float> block);
  // Consumes the sink.
  Result<Ok, std::string> finish() &&;

  const Resampler& resampler() const { return resampler_; }

 private:
  WavSink(WavWriter writer, Resampler resampler)
      : writer_(std::move(writer)), resampler_(std::move(resampler)) {}
  WavWriter writer_;
  std::vector<float> buf_;
  Resampler resampler_;
};

// The conversion to 16 bits of one resampled value.
int16_t wav_sample_from_float(float v);

// Bit pattern of a non-negative float: the largest absolute sample since the
// level meter last read it.
using PeakCell = std::atomic<uint32_t>;
void raise_peak(PeakCell& cell, float value);
float peak_value(uint32_t bits);

// The sink a capture shares with its callback; empty once finished.
using SharedSink = Guarded<std::optional<WavSink>>;
inline constexpr std::string_view POISONED_SINK = "lock do writer envenenado";

// The data callback of one stream: convert, raise the peak, write.
class CaptureCallback {
 public:
  CaptureCallback(SampleFormat format, std::shared_ptr<PeakCell> peak,
                  std::shared_ptr<SharedSink> sink)
      : format_(format), peak_(std::move(peak)), sink_(std::move(sink)) {}
  void operator()(const void* samples, size_t count);

 private:
  SampleFormat format_;
  std::vector<float> scratch_;
  std::shared_ptr<PeakCell> peak_;
  std::shared_ptr<SharedSink> sink_;
};

// The formats a CaptureCallback converts: i16, i32, u16, f32.
bool is_capture_format(SampleFormat format);
// Converts `count` samples of `format` into `out` (replacing its contents).
void convert_samples(SampleFormat format, const void* samples, size_t count,
                     std::vector<float>& out);

}  // namespace velmor::audio
