// A test fixture: a vault in a fresh temporary folder, with helpers to lay
// out and read back its files by vault-relative path.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.h"
#include "vault/vault.h"

namespace velmor::test {

class TempVault : public ::testing::Test {
 public:
  void SetUp() override { vault.root = make_temp_dir("vault"); }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(vault.root, ec);
  }

  std::filesystem::path at(std::string_view rel) const { return vault.root / rel; }
  void put(std::string_view rel, std::string_view text) const { write_file(at(rel), text); }
  void mkdir(std::string_view rel) const { std::filesystem::create_directories(at(rel)); }
  std::string get(std::string_view rel) const { return read_file(at(rel)); }
  // Anything at the path, a dangling link included.
  bool exists(std::string_view rel) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(at(rel), ec));
  }

  Vault vault;
};

}  // namespace velmor::test
