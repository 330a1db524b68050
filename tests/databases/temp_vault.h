// A vault in a fresh temporary folder, removed with the fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vault/vault.h"

namespace velmor::testing {

// Each test gets its own vault root from SetUp, deleted with all its contents by TearDown; the
// helpers take paths relative to that root.
class TempVault : public ::testing::Test {
 public:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmor-db-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX in place, so tmpl then names the created folder; a null
    // return ends SetUp before any root is set.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    vault.root = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(vault.root, ec);
  }

  std::filesystem::path at(std::string_view rel) const { return vault.root / rel; }

  void write(std::string_view rel, std::string_view contents) const {
    // Any missing parent folders are made before the file is opened.
    std::filesystem::create_directories(at(rel).parent_path());
    std::ofstream(at(rel), std::ios::binary) << contents;
  }
  void mkdir(std::string_view rel) const { std::filesystem::create_directories(at(rel)); }

  std::string read(std::string_view rel) const {
    std::ifstream in(at(rel), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  Vault vault;
};

}  // namespace velmor::testing
