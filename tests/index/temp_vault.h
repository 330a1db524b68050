// A vault in a fresh temporary folder, removed with everything in it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "vault/vault.h"
#include "vault_gen.h"

namespace velmor::testing {

// Makes a fresh, uniquely named folder the root of a Vault for one test. Files are written or
// removed by paths relative to that root, and the whole tree is deleted on destruction. Copying is
// disabled, so only one object removes the folder.
class TempVault {
 public:
  TempVault() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "velmor-index-XXXXXX").string();
    // mkdtemp fills in the X characters in place, and a failure aborts.
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    vault_.root = tmpl;
  }
  ~TempVault() {
    std::error_code ec;
    std::filesystem::remove_all(vault_.root, ec);
  }
  TempVault(const TempVault&) = delete;
  TempVault& operator=(const TempVault&) = delete;

  const Vault& vault() const { return vault_; }
  const std::filesystem::path& root() const { return vault_.root; }
  void write(std::string_view rel_path, std::string_view text) const {
    bench::write_file(vault_.root / rel_path, text);
  }
  void remove(std::string_view rel_path) const { std::filesystem::remove(vault_.root / rel_path); }

 private:
  Vault vault_;
};

}  // namespace velmor::testing
