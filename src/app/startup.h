// The program's start-up: choose and lay out the vault, seed and index it,
// assemble the shell with its shared state, and hand the main thread to the
// shell until the program ends.
#pragma once

#include <filesystem>
#include <optional>

#include "shell/shell.h"

namespace velmor {

// Runs the program on the given shell backend; never returns. A failing
// start-up step writes its message (and the error) to standard error and
// ends the process with status 101.
[[noreturn]] void run(shell::Backend& backend);

// VELMOR_VAULT_DIR when it is set and valid UTF-8, taken as given; else
// "velmor-vault" in the home folder; nullopt when there is no home folder.
std::optional<std::filesystem::path> choose_vault_dir();

}  // namespace velmor
