/*
 * Prints a message to standard error and ends the process at once with status 101; the invariant
 * form prefixes the program name.
 */
#include "util/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmor {

void fatal(std::string_view message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(101);
}

void fatal_invariant(std::string_view what) {
  std::string message = "velmor-local: ";
  message += what;
  fatal(message);
}

}  // namespace velmor
