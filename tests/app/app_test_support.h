// Small fixtures shared by the app tests: private temporary folders and
// whole-file writes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmor::test {

inline std::filesystem::path make_temp_dir(std::string_view tag) {
  std::string templ =
      (std::filesystem::temp_directory_path() / ("velmor-" + std::string(tag) + "-XXXXXX"))
          .string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return std::filesystem::path(templ);
}

inline void write_file(const std::filesystem::path& path, std::string_view contents) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace velmor::test
