// The operating system's text for an error number.
#pragma once

#include <string>
#include <system_error>

namespace velmor {

// "No such file or directory" for ENOENT, and so on.
inline std::string errno_text(int code) { return std::generic_category().message(code); }

}  // namespace velmor
