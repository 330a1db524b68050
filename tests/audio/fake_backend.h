// A capture backend whose devices and streams the test drives by hand:
// blocks are fed through the stream's data callback on the test's thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/private/capture_backend.h"

namespace velmor::audio::testing {

// A stream whose play and pause only flip `playing`. Close runs at most once because of `closed`,
// and the destructor calls it, so a stream its owner drops without closing still runs on_close.
struct FakeStream : CaptureStream {
  DataCallback on_data;
  ErrorCallback on_error;
  std::function<void()> on_close;  // runs once, when the stream is closed
  bool playing = false, closed = false;

  ~FakeStream() override { close(); }
  Result<Ok, std::string> play() override {
    playing = true;
    return Ok{};
  }
  Result<Ok, std::string> pause() override {
    playing = false;
    return Ok{};
  }
  void close() override {
    if (closed) return;
    closed = true;
    // on_close runs before the callbacks are cleared; clearing them drops whatever state the
    // recorder captured in them at close time rather than at destruction.
    if (on_close) on_close();
    on_data = nullptr;
    on_error = nullptr;
  }
};

// A device whose answers the test sets. An empty `display`, `input` or `output` makes the matching
// query return an error, `build_error` makes stream building fail, and `play_error` is handed to
// each built stream so that its play fails.
struct FakeDevice final : CaptureDevice {
  std::optional<std::string> display;  // none: the name cannot be read
  std::optional<StreamConfig> input, output;
  std::optional<std::string> build_error, play_error;
  std::function<void()> on_close;
  // The last stream built; owned by the recorder.
  FakeStream* stream = nullptr;
  // Counts every call to build_input_stream, refused ones included.
  int builds = 0;

  FakeDevice(std::optional<std::string> name, std::optional<StreamConfig> in,
             std::optional<StreamConfig> out)
      : display(std::move(name)), input(in), output(out) {}

  Result<std::string, std::string> name() const override {
    if (!display) return err(std::string("sem propriedade"));
    return *display;
  }
  Result<StreamConfig, std::string> default_input_config() const override {
    if (!input) return err(std::string("não é entrada"));
    return *input;
  }
  Result<StreamConfig, std::string> default_output_config() const override {
    if (!output) return err(std::string("não é saída"));
    return *output;
  }
  Result<std::unique_ptr<CaptureStream>, std::string> build_input_stream(
      const StreamConfig&, DataCallback on_data, ErrorCallback on_error) override {
    // Counted before the error check, so a refused build still counts.
    ++builds;
    if (build_error) return err(*build_error);
    auto s = std::make_unique<PlayFailing>(play_error);
    s->on_data = std::move(on_data);
    s->on_error = std::move(on_error);
    // The hook is copied at build time, so setting the device's on_close after a build does not
    // reach that stream.
    s->on_close = on_close;
    stream = s.get();
    return std::unique_ptr<CaptureStream>(std::move(s));
  }

  // Feeds one block as the library's thread would.
  template <class T>
  void feed(const std::vector<T>& samples) {
    // Passes the vector's element pointer and count to the latest stream's data callback. A stream
    // must have been built for this to be called.
    stream->on_data(samples.data(), samples.size());
  }

 private:
  // A FakeStream whose play returns the stored error if there is one, and otherwise starts as
  // usual.
  struct PlayFailing final : FakeStream {
    explicit PlayFailing(std::optional<std::string> e) : error(std::move(e)) {}
    std::optional<std::string> error;
    Result<Ok, std::string> play() override {
      if (error) return err(*error);
      return FakeStream::play();
    }
  };
};

// The default devices are returned as set, null included. devices() fails when `list_fails` is
// set, and otherwise upcasts a copy of `endpoints`.
struct FakeBackend final : CaptureBackend {
  std::shared_ptr<FakeDevice> input, output;
  std::vector<std::shared_ptr<FakeDevice>> endpoints;
  bool list_fails = false;

  std::shared_ptr<CaptureDevice> default_input_device() override { return input; }
  std::shared_ptr<CaptureDevice> default_output_device() override { return output; }
  Result<std::vector<std::shared_ptr<CaptureDevice>>, std::string> devices() override {
    if (list_fails) return err(std::string("sem lista"));
    return std::vector<std::shared_ptr<CaptureDevice>>(endpoints.begin(), endpoints.end());
  }
};

}  // namespace velmor::audio::testing
