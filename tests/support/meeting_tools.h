// Fixtures for the tests that run the meeting tools: environment overrides,
// the stand-in programs, a folder for a vault that uses them, small WAV files.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "vault/vault.h"

namespace velmor::test {
namespace fs = std::filesystem;

// Sets (or unsets) an environment variable for one scope.
class EnvOverride {
 public:
  EnvOverride(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~EnvOverride() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

inline fs::path standins_dir() {
  const char* src = std::getenv("VELMOR_SOURCE_DIR");
  return fs::path(src ? src : ".") / "tests" / "standins";
}

// A temporary folder holding a vault ("vault") and the folder TMPDIR points
// at ("tmp", made by the test), with the stand-in programs first on PATH.
struct StandinFolder {
  TempDir dir;
  Vault vault{dir / "vault"};
  EnvOverride tmp{"TMPDIR", (dir / "tmp").string()};
  EnvOverride path{"PATH", standins_dir().string() + ":" + std::getenv("PATH")};
};

// A tool folder holding the whisper stand-in (linked, so its own folder is
// the tool folder) and an empty model file.
inline fs::path make_whisper_folder(const fs::path& dir) {
  fs::create_directories(dir);
  fs::create_symlink(standins_dir() / "whisper-cli.exe", dir / "whisper-cli.exe");
  write_file(dir / "ggml-small.bin", "");
  return dir;
}

// 16 kHz mono 16-bit PCM: `seconds` of audio where every second listed in
// `loud` holds a 440 Hz tone and the others are silent.
inline void write_wav(const fs::path& p, int seconds, const std::vector<int>& loud) {
  const uint32_t rate = 16000;
  std::string samples;
  for (int s = 0; s < seconds; ++s) {
    bool tone = std::find(loud.begin(), loud.end(), s) != loud.end();
    for (uint32_t i = 0; i < rate; ++i) {
      int16_t v = tone ? int16_t(8000 * std::sin(2 * M_PI * 440 * i / rate)) : 0;
      samples.push_back(char(v & 0xff));
      samples.push_back(char((v >> 8) & 0xff));
    }
  }
  auto u32 = [](uint32_t v) {
    return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
                       char((v >> 24) & 0xff)};
  };
  auto u16 = [](uint16_t v) { return std::string{char(v & 0xff), char((v >> 8) & 0xff)}; };
  std::string wav = "RIFF" + u32(36 + uint32_t(samples.size())) + "WAVEfmt " + u32(16) + u16(1) +
                    u16(1) + u32(rate) + u32(rate * 2) + u16(2) + u16(16) + "data" +
                    u32(uint32_t(samples.size())) + samples;
  write_file(p, wav);
}

// The process id that a program wrote whole to `file` once it started;
// nullopt when none came within 30 s (a broken run must not hang the suite).
inline std::optional<pid_t> wait_for_pid_file(const fs::path& file) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < give_up) {
    std::error_code ec;
    if (fs::exists(file, ec)) return pid_t(std::stol(read_file(file)));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// True when the process no longer runs, or stops running within 5 s: gone,
// or a zombie whose parent has not reaped it yet (a process whose parent
// ended is left to the first process, which here may not reap). A killed
// process is not gone yet when kill() returns: the signal is delivered and
// the process torn down a moment later.
inline bool process_ended(pid_t pid) {
  auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
    size_t paren = stat.rfind(") ");
    if (paren == std::string::npos || stat[paren + 2] == 'Z') return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace velmor::test
