#include "audio/private/capture.h"

#include <fmt/core.h>

#include <utility>

#include "util/text.h"

namespace velmor::audio {

namespace {
constexpr std::string_view UNNAMED = "(sem nome)";
}  // namespace

void capture_error_callback(const std::string&) {
  // A stream error (a device that went away) ends that source's blocks;
  // what was written stays, and the recording carries on.
}

std::string device_display_name(const CaptureDevice& device) {
  auto name = device.name();
  return name ? std::move(name).value() : std::string(UNNAMED);
}

std::optional<size_t> find_device_index(const std::vector<std::string>& names,
                                        std::string_view wanted) {
  const std::string needle = to_lower(wanted);
  for (size_t i = 0; i < names.size(); ++i)
    if (to_lower(names[i]).find(needle) != std::string::npos) return i;
  return std::nullopt;
}

Result<Capture, std::string> open_capture(CaptureDevice& device, bool loopback,
                                          const std::filesystem::path& wav_path,
                                          std::shared_ptr<PeakCell> peak) {
  auto config = loopback ? device.default_output_config() : device.default_input_config();
  if (!config) return err(fmt::format("config do device: {}", config.error()));
  VELMOR_TRY(WavSink sink, WavSink::create(wav_path, config->sample_rate, config->channels));
  auto shared = std::make_shared<SharedSink>(std::optional<WavSink>(std::move(sink)));
  // From here on a failure releases the sink unfinished, which still leaves a
  // valid header-only file.
  if (!is_capture_format(config->sample_format))
    return err(fmt::format("formato de sample não suportado: {}",
                           sample_format_name(config->sample_format)));
  auto stream = device.build_input_stream(
      *config, CaptureCallback(config->sample_format, std::move(peak), shared),
      capture_error_callback);
  if (!stream) return err(fmt::format("stream de captura: {}", stream.error()));
  if (auto played = (*stream)->play(); !played) {
    (*stream)->close();
    return err(fmt::format("iniciar stream: {}", played.error()));
  }
  return Capture{std::move(stream).value(), std::move(shared)};
}

Result<Ok, std::string> finish_capture(Capture capture) {
  (void)capture.stream->pause();
  capture.stream->close();  // no callback of this capture runs after this
  auto sink = capture.sink->lock();
  if (sink.poisoned()) return err(std::string(POISONED_SINK));
  std::optional<WavSink> taken = std::exchange(*sink, std::nullopt);
  if (!taken) return Ok{};
  return std::move(*taken).finish();
}

}  // namespace velmor::audio
