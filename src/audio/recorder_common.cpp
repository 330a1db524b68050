/*
 * Turns captured blocks into a 16 kHz mono 16-bit WAV track. The capture callback converts each
 * block to floats, raises the stream's peak cell and, under the sink's lock, pushes the block to
 * WavSink, which down-mixes and resamples it, converts each value to 16 bits and hands it to
 * WavWriter. WavWriter gathers bytes in memory, writes them in 16 KiB runs to an unbuffered file,
 * and patches the header's two size fields when finalised; its destructor and move assignment
 * finalise any file still open.
 */
#include "audio/private/recorder_common.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include "util/os_error.h"

namespace velmor::audio {

namespace {

// RIFF sizes are 32-bit: 36 + data bytes must fit, and the data stays whole samples.
constexpr uint64_t MAX_DATA_BYTES = (0xFFFFFFFFull - 36) & ~uint64_t{1};
// 8192 samples per write, about half a second at 32000 bytes per second.
constexpr size_t PENDING_BYTES = 16384;

void put_u16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put_u32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Little-endian fields throughout; the RIFF size is 36 plus the data size, so 1000 data bytes give
// 1036.
void wav_header(unsigned char* h, uint32_t data_bytes) {
  std::memcpy(h, "RIFF", 4);
  put_u32(h + 4, 36 + data_bytes);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);  // integer PCM
  put_u16(h + 22, 1);  // mono
  put_u32(h + 24, WAV_SAMPLE_RATE);
  put_u32(h + 28, WAV_BYTES_PER_SECOND);
  put_u16(h + 32, 2);
  put_u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, data_bytes);
}

}  // namespace

// ---- WavWriter

Result<WavWriter, std::string> WavWriter::create(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return err(errno_text(errno));
  // Samples are gathered in `pending_`; the stream's own buffer would only
  // copy them again and delay write errors.
  std::setvbuf(f, nullptr, _IONBF, 0);
  // The header with both size fields 0 until finalised.
  unsigned char header[WAV_HEADER_BYTES];
  wav_header(header, 0);
  put_u32(header + 4, 0);
  if (std::fwrite(header, 1, sizeof header, f) != sizeof header) {
    int e = errno;
    std::fclose(f);
    return err(errno_text(e));
  }
  WavWriter w(f);
  w.pending_.reserve(PENDING_BYTES);
  return w;
}

WavWriter::WavWriter(WavWriter&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      data_bytes_(other.data_bytes_),
      pending_(std::move(other.pending_)) {}

WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
  if (this != &other) {
    // Any file this writer still holds is finalised before it takes over the other's.
    close_quietly();
    file_ = std::exchange(other.file_, nullptr);
    data_bytes_ = other.data_bytes_;
    pending_ = std::move(other.pending_);
  }
  return *this;
}

WavWriter::~WavWriter() { close_quietly(); }

void WavWriter::close_quietly() {
  if (file_) (void)finalize();
}

Result<Ok, std::string> WavWriter::write_sample(int16_t sample) {
  if (!file_) return err(std::string("arquivo WAV já finalizado"));
  // The limit keeps 36 + data within 32 bits, so the sizes finalize writes do not wrap.
  if (data_bytes_ + 2 > MAX_DATA_BYTES)
    return err(std::string("arquivo WAV atingiu o tamanho máximo"));
  auto u = static_cast<uint16_t>(sample);
  pending_.push_back(static_cast<unsigned char>(u));
  pending_.push_back(static_cast<unsigned char>(u >> 8));
  data_bytes_ += 2;
  if (pending_.size() >= PENDING_BYTES) return flush_buffer();
  return Ok{};
}

Result<Ok, std::string> WavWriter::flush_buffer() {
  if (pending_.empty()) return Ok{};
  size_t n = std::fwrite(pending_.data(), 1, pending_.size(), file_);
  int e = errno;
  if (n != pending_.size()) {
    // Count only what reached the file, so the header stays truthful.
    data_bytes_ -= (pending_.size() - n);
    // Rounds down to whole samples: with 20000 bytes counted and 3 left unwritten, 19997 becomes
    // 19996; the unwritten bytes are dropped with the buffer.
    data_bytes_ &= ~uint64_t{1};
    pending_.clear();
    return err(errno_text(e));
  }
  pending_.clear();
  return Ok{};
}

Result<Ok, std::string> WavWriter::finalize() {
  if (!file_) return Ok{};
  std::string failure;
  // A flush failure is kept and returned ahead of any later error, and the size fields are then
  // not rewritten.
  if (auto r = flush_buffer(); !r) failure = std::move(r).error();
  std::FILE* f = std::exchange(file_, nullptr);
  pending_ = {};
  bool ok = failure.empty();
  unsigned char sizes[4];
  const auto data = static_cast<uint32_t>(data_bytes_);
  if (ok) {
    put_u32(sizes, 36 + data);
    ok = std::fseek(f, 4, SEEK_SET) == 0 && std::fwrite(sizes, 1, 4, f) == 4;
  }
  if (ok) {
    put_u32(sizes, data);
    ok = std::fseek(f, 40, SEEK_SET) == 0 && std::fwrite(sizes, 1, 4, f) == 4;
  }
  if (ok) ok = std::fflush(f) == 0;
  int e = errno;
  // The file is closed on every path; a close error is reported only when nothing failed before
  // it.
  if (std::fclose(f) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!failure.empty()) return err(std::move(failure));
  if (!ok) return err(errno_text(e));
  return Ok{};
}

Result<Ok, std::string> write_empty_wav(const std::filesystem::path& path) {
  VELMOR_TRY(WavWriter w, WavWriter::create(path));
  return w.finalize();
}

// ---- Resampler

Resampler::Resampler(uint32_t sample_rate, uint16_t channel_count)
    : channels(channel_count == 0 ? 1 : channel_count),
      step(static_cast<double>(sample_rate) / static_cast<double>(WAV_SAMPLE_RATE)) {}

// Each whole frame becomes the mean of its channels; outputs are taken at pos, pos + step, ...
// along the mono values, index 0 being the previous block's last value when one is carried, so
// interpolation spans the seam. At 48 kHz (step 3), a first block of 4 frames yields outputs at 0
// and 3, and pos ends at 6 − 3 = 3, pointing 3 frames past the carried value in the next block.
void Resampler::process(std::span<const float> block, std::vector<float>& out) {
  const size_t ch = static_cast<size_t>(channels);
  const size_t frames = block.size() / ch;  // an incomplete last frame is dropped
  const auto divisor = static_cast<float>(channels);
  mono_.clear();
  mono_.reserve(frames + 1);
  if (has_prev == 1) mono_.push_back(prev);
  for (size_t f = 0; f < frames; ++f) {
    const float* frame = block.data() + f * ch;
    float sum = 0.0f;
    for (size_t c = 0; c < ch; ++c) sum += frame[c];
    mono_.push_back(sum / divisor);
  }

  const size_t n = mono_.size();
  if (n >= 2) {
    const size_t last = n - 1;
    const auto last_pos = static_cast<double>(last);
    while (pos <= last_pos) {
      const auto i = static_cast<size_t>(pos);
      float v;
      if (i < last) {
        const auto frac = static_cast<float>(pos - static_cast<double>(i));
        v = (mono_[i + 1] - mono_[i]) * frac + mono_[i];
      } else {
        v = mono_[last];
      }
      out.push_back(v);
      pos += step;
    }
    prev = mono_[last];
    has_prev = 1;
    // Rebases pos so the carried last value becomes index 0 of the next block.
    pos -= last_pos;
  } else if (n == 1 && has_prev == 0) {
    // The track's very first frame.
    if (pos == 0.0) {
      // A lone first frame cannot be interpolated; it is emitted as is and carried, with pos one
      // step past it.
      out.push_back(mono_[0]);
      pos += step;
    }
    prev = mono_[0];
    has_prev = 1;
  }
}

// ---- WavSink

int16_t wav_sample_from_float(float v) {
  // NaN becomes silence; values are clamped to [−1, 1] and scaled by 32767, so 0.5 gives 16383 and
  // −1 gives −32767.
  if (std::isnan(v)) return 0;
  v = std::clamp(v, -1.0f, 1.0f);
  float scaled = std::clamp(v * 32767.0f, -32768.0f, 32767.0f);
  return static_cast<int16_t>(scaled);  // truncates toward zero
}

Result<WavSink, std::string> WavSink::create(const std::filesystem::path& path,
                                             uint32_t sample_rate, uint16_t channels) {
  // A zero rate would never advance the resampler.
  if (sample_rate == 0) return err(std::string("taxa de amostragem inválida: 0"));
  VELMOR_TRY(WavWriter writer, WavWriter::create(path));
  return WavSink(std::move(writer), Resampler(sample_rate, channels));
}

Result<Ok, std::string> WavSink::push(std::span<const float> block) {
  buf_.clear();
  resampler_.process(block, buf_);
  for (float v : buf_) VELMOR_TRY_VOID(writer_.write_sample(wav_sample_from_float(v)));
  return Ok{};
}

Result<Ok, std::string> WavSink::finish() && {
  auto r = writer_.finalize();
  buf_ = {};
  return r;
}

// ---- Peaks and the capture callback

void raise_peak(PeakCell& cell, float value) {
  // For non-negative floats the bit patterns order as the values do, so the integer max keeps the
  // larger peak; a failed exchange reloads current and retries.
  const auto bits = std::bit_cast<uint32_t>(value);
  uint32_t current = cell.load(std::memory_order_relaxed);
  while (!cell.compare_exchange_weak(current, std::max(current, bits), std::memory_order_acq_rel,
                                     std::memory_order_relaxed)) {
  }
}

float peak_value(uint32_t bits) { return std::bit_cast<float>(bits); }

bool is_capture_format(SampleFormat format) {
  return format == SampleFormat::I16 || format == SampleFormat::I32 ||
         format == SampleFormat::U16 || format == SampleFormat::F32;
}

namespace {
template <class T, class F>
void convert_each(const void* samples, size_t count, float* out, F f) {
  const auto* bytes = static_cast<const unsigned char*>(samples);
  for (size_t i = 0; i < count; ++i) {
    T x;
    std::memcpy(&x, bytes + i * sizeof(T), sizeof(T));
    out[i] = f(x);
  }
}
}  // namespace

void convert_samples(SampleFormat format, const void* samples, size_t count,
                     std::vector<float>& out) {
  out.clear();
  // An unsupported format yields an empty block: nothing is written and the peak is raised by 0.
  if (!is_capture_format(format)) return;
  out.resize(count);
  switch (format) {
    // Signed formats are scaled by 2^-15 or 2^-31, so 16384 gives 0.5; unsigned 16-bit is first
    // centred, so 49152 gives 0.5.
    case SampleFormat::I16:
      convert_each<int16_t>(samples, count, out.data(),
                            [](int16_t x) { return static_cast<float>(x) * 0x1p-15f; });
      break;
    case SampleFormat::U16:
      convert_each<uint16_t>(samples, count, out.data(), [](uint16_t x) {
        return static_cast<float>(int32_t{x} - 32768) * 0x1p-15f;
      });
      break;
    case SampleFormat::I32:
      convert_each<int32_t>(samples, count, out.data(),
                            [](int32_t x) { return static_cast<float>(x) * 0x1p-31f; });
      break;
    case SampleFormat::F32:
      // Floats are copied unchanged, out-of-range values included; the 16-bit conversion clamps
      // them later.
      if (count) std::memcpy(out.data(), samples, count * sizeof(float));
      break;
    default:
      break;
  }
}

void CaptureCallback::operator()(const void* samples, size_t count) {
  // Runs on the library's thread: nothing may escape. A failure while the
  // sink is locked poisons it, and every later block is dropped.
  try {
    convert_samples(format_, samples, count, scratch_);
    float block_peak = 0.0f;
    for (float v : scratch_) {
      float a = std::fabs(v);
      if (a > block_peak) block_peak = a;  // NaN compares false: passed over
    }
    raise_peak(*peak_, block_peak);

    // Conversion and the peak are done before taking the lock; only the write runs under it.
    auto sink = sink_->lock();
    // Once the sink is emptied, later blocks still raise the peak but write nothing.
    if (sink.poisoned() || !sink->has_value()) return;
    (void)(*sink)->push(scratch_);  // a failed write loses this block only
  } catch (...) {
  }
}

}  // namespace velmor::audio
