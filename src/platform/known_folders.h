// The user's folders, as the desktop conventions name them. On Linux: the
// home folder from $HOME (else the password database), the roaming
// application-data folder from $XDG_CONFIG_HOME (else ~/.config), and the
// temporary folder from $TMPDIR (else /tmp).
#pragma once

#include <filesystem>
#include <optional>

namespace velmor::platform {

std::optional<std::filesystem::path> home_dir();
std::optional<std::filesystem::path> roaming_app_data_dir();
std::filesystem::path temp_dir();

}  // namespace velmor::platform
