/*
 * Finds the user's home, configuration and temporary folders from environment variables, falling
 * back to the password database, to the home folder, or to /tmp; a variable that is set but empty
 * counts as unset.
 */
#include "platform/known_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace velmor::platform {

std::optional<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> roaming_app_data_dir() {
  // Only an absolute value is taken; a relative one falls through to the home folder's ".config".
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && x[0] == '/')
    return std::filesystem::path(x);
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

std::filesystem::path temp_dir() {
  if (const char* t = std::getenv("TMPDIR"); t && *t) return std::filesystem::path(t);
  return "/tmp";
}

}  // namespace velmor::platform
