// Private temporary folders and whole-file reads and writes, shared by the
// tests of every module.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmor::test {

// A fresh folder "velmor-<tag>-XXXXXX" under the temporary folder ($TMPDIR,
// else /tmp); the caller removes it.
inline std::filesystem::path make_temp_dir(std::string_view tag) {
  std::string templ =
      (std::filesystem::temp_directory_path() / ("velmor-" + std::string(tag) + "-XXXXXX"))
          .string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return std::filesystem::path(templ);
}

// A fresh folder, removed with everything in it.
class TempDir {
 public:
  explicit TempDir(std::string_view tag = "test") : path_(make_temp_dir(tag)) {}
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Writes the whole file, making its missing parent folders.
inline void write_file(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace velmor::test
