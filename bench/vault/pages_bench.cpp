// The page tree listing, page reads and page writes over a generated vault
// of 5,000 pages (500 top-level pages with nine sub-pages each).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_vault.h"
#include "vault/vault.h"

namespace {

// generate() fills this before any benchmark runs, and every benchmark reads and writes this one
// vault.
velmor::Vault g_vault;
// Vault-relative paths of the 5,000 generated pages, each top-level page followed by its nine
// sub-pages.
std::vector<std::string> g_pages;

void write_page_file(const std::filesystem::path& path, const std::string& title,
                     std::mt19937& rng) {
  // Writes no extra front-matter keys and a body of at least 2000 bytes.
  velmor::bench::write_page_file(path, title, "", velmor::bench::body_text(rng, 2000));
}

void generate() {
  g_vault = velmor::bench::make_vault();
  // The fixed seed makes each run write the same bodies.
  std::mt19937 rng(42);
  const auto pages = g_vault.root / "pages";
  for (int i = 0; i < 500; ++i) {
    std::string stem = "pagina-" + std::to_string(i);
    write_page_file(pages / (stem + ".md"), "Página " + std::to_string(i), rng);
    g_pages.push_back("pages/" + stem + ".md");
    // The folder named after the page's stem holds its sub-pages.
    std::filesystem::create_directory(pages / stem);
    for (int j = 0; j < 9; ++j) {
      std::string sub = "sub-" + std::to_string(j) + ".md";
      write_page_file(pages / stem / sub, "Sub " + std::to_string(j), rng);
      g_pages.push_back("pages/" + stem + "/" + sub);
    }
  }
}

void BM_ListTree(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = g_vault.list_tree(g_vault.root / "pages");
    if (!tree.ok()) state.SkipWithError("list_tree failed");
    benchmark::DoNotOptimize(tree);
  }
  state.counters["pages"] = static_cast<double>(g_pages.size());
}
BENCHMARK(BM_ListTree)->Unit(benchmark::kMillisecond);

void BM_ReadPage(benchmark::State& state) {
  size_t i = 0;
  for (auto _ : state) {
    // Cycles through the pages in order, so consecutive reads hit different files.
    auto page = g_vault.read_page(g_pages[i++ % g_pages.size()]);
    if (!page.ok()) state.SkipWithError("read_page failed");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ReadPage)->Unit(benchmark::kMicrosecond);

// Each write reads, splits, renders and replaces the file, fsync included.
void BM_WritePage(benchmark::State& state) {
  std::mt19937 rng(7);
  std::string body = velmor::bench::body_text(rng, 2000);
  size_t i = 0;
  for (auto _ : state) {
    // 7919 shares no factor with 5000, so this stride visits every page once before repeating: i =
    // 1 gives index 2919 and i = 2 gives 1838. Every write sends the same body and passes no
    // title.
    auto page = g_vault.write_page(g_pages[(i++ * 7919) % g_pages.size()], body, std::nullopt);
    if (!page.ok()) state.SkipWithError("write_page failed");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_WritePage)->Unit(benchmark::kMicrosecond);

// A page whose front matter holds `n` integer keys: the reader's cost per
// key should not grow with their number.
void BM_ReadPageManyKeys(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  const std::string rel = "pages/chaves-" + std::to_string(n) + ".md";
  {
    std::ofstream out(g_vault.root / rel, std::ios::binary);
    out << "---\ntitle: Chaves\n";
    // The keys are the integers 0 to n-1, each with a short text value.
    for (int i = 0; i < n; ++i) out << i << ": valor " << i << "\n";
    out << "---\ncorpo\n";
  }
  for (auto _ : state) {
    auto page = g_vault.read_page(rel);
    if (!page.ok()) state.SkipWithError("read_page failed");
    benchmark::DoNotOptimize(page);
  }
  state.counters["keys"] = n;
  // Removed so that benchmarks that run later and walk the vault do not meet this page.
  std::filesystem::remove(g_vault.root / rel);
}
BENCHMARK(BM_ReadPageManyKeys)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_CollectMarkdown(benchmark::State& state) {
  for (auto _ : state) {
    auto all = velmor::collect_markdown(g_vault.root, g_vault.root);
    if (!all.ok()) state.SkipWithError("collect_markdown failed");
    benchmark::DoNotOptimize(all);
  }
}
BENCHMARK(BM_CollectMarkdown)->Unit(benchmark::kMillisecond);

}  // namespace

// generate runs after flag parsing and before the benchmarks, and the vault folder is removed
// afterwards.
int main(int argc, char** argv) {
  return velmor::bench::run_benchmarks(argc, argv, g_vault, generate);
}
