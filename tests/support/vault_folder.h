// A vault in a fresh temporary folder, removed with everything in it, with
// helpers to lay out and read back its files by vault-relative path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.h"
#include "vault/vault.h"

namespace velmor::test {

class VaultFolder {
 public:
  VaultFolder() : dir_("vault") { vault.root = dir_.path(); }

  std::filesystem::path at(std::string_view rel) const { return vault.root / rel; }
  void put(std::string_view rel, std::string_view text) const { write_file(at(rel), text); }
  void mkdir(std::string_view rel) const { std::filesystem::create_directories(at(rel)); }
  std::string get(std::string_view rel) const { return read_file(at(rel)); }
  void remove(std::string_view rel) const { std::filesystem::remove(at(rel)); }
  // Anything at the path, a dangling link included.
  bool exists(std::string_view rel) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(at(rel), ec));
  }

  // A test may point `root` elsewhere for a while; the helpers follow it,
  // and the folder made here is the one removed.
  Vault vault;

 private:
  TempDir dir_;
};

}  // namespace velmor::test
