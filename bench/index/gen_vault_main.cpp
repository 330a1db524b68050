// Writes a generated vault: velmor_gen_vault <folder> <pages> [seed] [body_bytes]
#include <cstdio>
#include <string>

#include "vault_gen.h"

// Fewer than two arguments prints the usage line and returns 2, before anything is parsed or
// written.
int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <folder> <pages> [seed] [body_bytes]\n", argv[0]);
    return 2;
  }
  // The seed defaults to 1, and without a fourth argument the two-argument write_vault is used.
  velmor::bench::VaultGenerator gen(argc > 3 ? std::stoull(argv[3]) : 1);
  auto pages = argc > 4 ? gen.write_vault(argv[1], std::stoul(argv[2]), std::stoul(argv[4]))
                        : gen.write_vault(argv[1], std::stoul(argv[2]));
  std::printf("%zu pages written to %s\n", pages.size(), argv[1]);
  return 0;
}
