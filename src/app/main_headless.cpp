// velmor-headless: the program's start-up with the headless shell, driven
// through standard input and output by the tests.
#include <cstdio>
#include <iostream>

#include "app/startup.h"

int main() {
  std::ios::sync_with_stdio(false);
  auto backend = velmor::shell::make_headless_backend(std::cin, stdout);
  velmor::run(*backend);
}
