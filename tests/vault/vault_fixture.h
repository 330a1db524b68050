// A vault in a fresh temporary folder, with helpers to lay out files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vault/vault.h"

namespace velmor::testing {

// A test fixture that gives each test a fresh Vault rooted in a new folder made by mkdtemp under
// $TMPDIR, or under /tmp when that is unset or empty; TearDown removes the folder and everything
// in it. All helpers take paths relative to vault.root: at joins a relative path onto it, put
// writes bytes after creating the parent folders, mkdir creates folders, get reads a whole file,
// and exists tests a path without following a final link.
class TempVault : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the trailing XXXXXX in place, which is why the template is passed as a
    // writable buffer.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velmor-vault-XXXXXX";
    // An ASSERT failure in SetUp stops the test before it runs with an unset root.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    vault.root = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload means a failed cleanup does not throw out of TearDown.
    std::filesystem::remove_all(vault.root, ec);
  }

  std::filesystem::path at(const std::string& rel) const { return vault.root / rel; }

  void put(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories(at(rel).parent_path());
    // Binary mode writes the bytes exactly as given, and an existing file is truncated and
    // overwritten.
    std::ofstream(at(rel), std::ios::binary) << text;
  }
  void mkdir(const std::string& rel) const { std::filesystem::create_directories(at(rel)); }

  std::string get(const std::string& rel) const {
    std::ifstream in(at(rel), std::ios::binary);
    std::stringstream ss;
    // A missing file reads as an empty string.
    ss << in.rdbuf();
    return ss.str();
  }
  bool exists(const std::string& rel) const {
    std::error_code ec;
    // symlink_status makes a dangling link count as existing, and the error_code keeps a missing
    // parent from throwing.
    return std::filesystem::exists(std::filesystem::symlink_status(at(rel), ec));
  }

  // Tests may reassign vault.root; TearDown removes whatever root is set at that point.
  Vault vault;
};

}  // namespace velmor::testing
