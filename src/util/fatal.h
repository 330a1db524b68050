// Ending the program on a broken invariant or a failed start-up step.
#pragma once

#include <string_view>

namespace velmor {

// Writes the message and a line break to standard error and ends the process
// with exit status 101. Standard output is flushed first; static destructors
// do not run, since other threads (watcher, recorder) may still be running.
[[noreturn]] void fatal(std::string_view message);

// A broken invariant for which no fixed message is given: `what` is written
// after the program's name ("velmor-local: {what}"), then as fatal().
[[noreturn]] void fatal_invariant(std::string_view what);

}  // namespace velmor
