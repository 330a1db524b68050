// The audio capture library the recorder runs on: default devices, the list
// of endpoints, each device's name and default configuration, and input
// streams that deliver interleaved samples on a thread of the library's.
// PulseAudio implements it (capture_pulse.cpp); tests feed their own.
// Private to the audio module.
#pragma once
#ifndef VELMOR_AUDIO_INTERNALS
#error "audio/private/ belongs to the audio module: include audio/recorder.h"
#endif

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace velmor::audio {

enum class SampleFormat {
  I8,
  I16,
  I24,
  I32,
  I64,
  U8,
  U16,
  U24,
  U32,
  U64,
  F32,
  F64,
  DsdU8,
  DsdU16,
  DsdU32,
};
// "i16", "u16", "f32", "dsdu8", ...
std::string_view sample_format_name(SampleFormat format);

struct StreamConfig {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  SampleFormat sample_format = SampleFormat::F32;
};

// One block of interleaved samples in the stream's format, native byte
// order; `count` counts samples, not frames or bytes.
using DataCallback = std::function<void(const void* samples, size_t count)>;
using ErrorCallback = std::function<void(const std::string& error)>;

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;  // closes the stream
  virtual Result<Ok, std::string> play() = 0;
  virtual Result<Ok, std::string> pause() = 0;
  // Stops the stream and waits until its thread has ended: no callback of
  // the stream runs after close returns. Idempotent.
  virtual void close() = 0;
};

class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  virtual Result<std::string, std::string> name() const = 0;
  virtual Result<StreamConfig, std::string> default_input_config() const = 0;
  virtual Result<StreamConfig, std::string> default_output_config() const = 0;
  // An input stream on an output device receives what the device plays.
  // The stream starts paused.
  virtual Result<std::unique_ptr<CaptureStream>, std::string> build_input_stream(
      const StreamConfig& config, DataCallback on_data, ErrorCallback on_error) = 0;
};

class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;
  // Null when the system has no such device.
  virtual std::shared_ptr<CaptureDevice> default_input_device() = 0;
  virtual std::shared_ptr<CaptureDevice> default_output_device() = 0;
  // Every active endpoint, output devices and input devices alike.
  virtual Result<std::vector<std::shared_ptr<CaptureDevice>>, std::string> devices() = 0;
};

// Connects to the PulseAudio server (the default one when none is named).
Result<std::shared_ptr<CaptureBackend>, std::string> make_pulse_backend(
    std::optional<std::string> server = std::nullopt);

}  // namespace velmor::audio
