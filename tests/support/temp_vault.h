// The test fixture form of VaultFolder: a fresh vault for each test.
#pragma once

#include <gtest/gtest.h>

#include "support/vault_folder.h"

namespace velmor::test {

class TempVault : public ::testing::Test, public VaultFolder {};

}  // namespace velmor::test
