// The work done on a capture thread per block: conversion, peak, down-mix,
// resampling to 16 kHz and WAV writing. The "x_realtime" counter is the
// seconds of audio handled per second of one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "audio/private/recorder_common.h"

namespace velmor::audio {
namespace {

std::filesystem::path scratch_file(const char* name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velmor-bench-XXXXXX").string();
  return std::filesystem::path(mkdtemp(tmpl.data())) / name;
}

template <class T>
void run_path(benchmark::State& state, SampleFormat format, uint32_t rate, uint16_t channels,
              T (*sample)(double)) {
  const size_t frames = rate / 50;  // 20 ms blocks, as the server delivers them
  std::vector<T> block(frames * channels);
  for (size_t i = 0; i < block.size(); ++i) block[i] = sample(std::sin(i * 0.01) * 0.8);

  auto path = scratch_file("bench.wav");
  auto sink = WavSink::create(path, rate, channels);
  if (!sink.ok()) {
    state.SkipWithError(sink.error().c_str());
    return;
  }
  auto shared = std::make_shared<SharedSink>(std::move(sink).value());
  CaptureCallback callback(format, std::make_shared<PeakCell>(0), shared);
  for (auto _ : state) callback(block.data(), block.size());

  const double block_secs = static_cast<double>(frames) / rate;
  state.counters["x_realtime"] = benchmark::Counter(
      block_secs * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  (void)std::move(**shared->lock()).finish();
  std::filesystem::remove_all(path.parent_path());
}

void BM_CapturePath_F32Stereo48k(benchmark::State& state) {
  run_path<float>(state, SampleFormat::F32, 48000, 2,
                  [](double v) { return static_cast<float>(v); });
}
void BM_CapturePath_I16Mono44k1(benchmark::State& state) {
  run_path<int16_t>(state, SampleFormat::I16, 44100, 1,
                    [](double v) { return static_cast<int16_t>(v * 32767); });
}

BENCHMARK(BM_CapturePath_F32Stereo48k)->UseRealTime();
BENCHMARK(BM_CapturePath_I16Mono44k1)->UseRealTime();

}  // namespace
}  // namespace velmor::audio

BENCHMARK_MAIN();
