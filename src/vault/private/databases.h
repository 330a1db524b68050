// What the database functions give the rest of the store. Private to the
// vault module.
#pragma once
#ifndef VELMOR_VAULT_INTERNALS
#error "vault/private/ belongs to the vault module: include vault/vault.h"
#endif

#include <string_view>

#include "vault/vault.h"

namespace velmor {

// Checks a database name: `InvalidPath` with the name unless it is one plain
// folder name; `NotFound` with the name when it holds a NUL, which no
// folder's name can.
VaultResult<Ok> check_db_name(std::string_view db);

}  // namespace velmor
