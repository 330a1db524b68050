#include "util/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace velmor {

void fatal(std::string_view message) {
  std::fflush(stdout);
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace velmor
