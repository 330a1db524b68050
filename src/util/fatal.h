// Ending the program on a broken invariant or a failed start-up step.
#pragma once

#include <string_view>

namespace velmor {

// Writes the message and a line break to standard error and ends the process
// with exit status 101. Standard output is flushed first; static destructors
// do not run, since other threads (watcher, recorder) may still be running.
[[noreturn]] void fatal(std::string_view message);

}  // namespace velmor
