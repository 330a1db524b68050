// velmor-local: the desktop program. It reads no arguments of its own
// except "--automation", which lets WebKitWebDriver drive the window.
#include <cstring>

#include "app/startup.h"

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }
  auto backend = velmor::shell::make_webkitgtk_backend(automation);
  velmor::run(*backend);
}
