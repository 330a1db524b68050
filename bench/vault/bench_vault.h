// What the vault benchmarks share: a fresh vault in a temporary folder
// (TMPDIR moves it to another disk), generated page files and the main.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include "vault/vault.h"

namespace velmor::bench {

// A laid-out vault in a new temporary folder; ends the benchmark when it
// cannot be made.
inline Vault make_vault() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/velmor-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
  Vault vault{tmpl};
  if (!vault.ensure_structure().ok()) std::abort();
  return vault;
}

// A body of Portuguese note words, at least `size` bytes, under "# Notas".
inline std::string body_text(std::mt19937& rng, size_t size) {
  static const char* words[] = {"reunião", "plano", "equipe",  "notas",   "ideias",    "projeto",
                                "cliente", "prazo", "entrega", "revisão", "orçamento", "meta"};
  std::string out = "# Notas\n\n";
  while (out.size() < size) {
    out += words[rng() % 12];
    out += (rng() % 12 == 0) ? ".\n" : " ";
  }
  return out + "\n";
}

// A page with the four system keys, `extra_keys` (whole lines) and a tag
// list in its front matter, then `body`.
inline void write_page_file(const std::filesystem::path& path, const std::string& title,
                            std::string_view extra_keys, const std::string& body) {
  std::ofstream(path, std::ios::binary)
      << "---\nid: " << new_ulid() << "\ntitle: " << title
      << "\ncreated: 2024-05-01T12:00:00Z\nupdated: 2024-05-01T12:00:00Z\n"
      << extra_keys << "tags:\n- a\n- b\n---\n"
      << body;
}

// The benchmark program's main: reads the flags, runs `generate` (which
// fills `vault`), runs the benchmarks, then removes the vault's folder.
template <class Generate>
int run_benchmarks(int argc, char** argv, const Vault& vault, Generate generate) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  generate();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(vault.root, ec);
  return 0;
}

}  // namespace velmor::bench
