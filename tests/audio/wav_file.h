// Reading back the recorder's WAV files in tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace velmor::audio::testing {

// Binary mode keeps the bytes untranslated, and a file that cannot be opened gives an empty
// vector.
inline std::vector<unsigned char> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads four bytes little-endian. The top byte is widened first because an int-promoted byte
// shifted by 24 can reach the sign bit.
inline uint32_t le32(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

// The samples after the 44-byte header.
inline std::vector<int16_t> wav_samples(const std::filesystem::path& p) {
  auto b = read_bytes(p);
  std::vector<int16_t> out;
  // The low byte comes first. The i + 1 bound drops a trailing odd byte, and a file of 44 bytes or
  // fewer gives no samples.
  for (size_t i = 44; i + 1 < b.size(); i += 2)
    out.push_back(static_cast<int16_t>(b[i] | (b[i + 1] << 8)));
  return out;
}

// The 44 header bytes of a finished file holding `samples` samples.
inline std::vector<unsigned char> expected_header(uint32_t samples) {
  std::vector<unsigned char> h = {'R', 'I', 'F',  'F',  0,   0,   0,    0,    'W', 'A', 'V',
                                  'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   1,   0,
                                  1,   0,   0x80, 0x3E, 0,   0,   0x00, 0x7D, 0,   0,   2,
                                  0,   16,  0,    'd',  'a', 't', 'a',  0,    0,   0,   0};
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  // Both sizes are written little-endian: 100 samples put 236 at offset 4 and 200 at offset 40.
  put(4, 36 + 2 * samples);
  put(40, 2 * samples);
  return h;
}

}  // namespace velmor::audio::testing
