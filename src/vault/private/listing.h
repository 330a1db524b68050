// The store's walks and listings, with the number of threads they read
// pages on made explicit, for the benchmarks and the tests that hold the
// parallel listings to the serial walk. Private to the store.
#pragma once
#ifndef VELMOR_VAULT_INTERNALS
#error "vault/private/ belongs to the vault module: include vault/vault.h"
#endif

#include <filesystem>
#include <string_view>
#include <vector>

#include "vault/layout.h"
#include "vault/vault.h"

namespace velmor {

// The threads a listing reads its pages on by default: the machine's
// cores, at most 8.
unsigned listing_threads();

// `Vault::list_tree`, `Vault::list_rows` and `Vault::list_databases` on
// `threads` threads (the calling one included; 1 is the serial walk). The
// result and the first error are the same whatever the count.
VaultResult<std::vector<TreeNode>> list_tree_on(const Vault& vault,
                                                const std::filesystem::path& dir, unsigned threads);
VaultResult<std::vector<Row>> list_rows_on(const Vault& vault, std::string_view db,
                                           unsigned threads);
VaultResult<std::vector<DatabaseInfo>> list_databases_on(const Vault& vault, unsigned threads);

}  // namespace velmor
