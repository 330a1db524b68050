// The listings on one thread (the serial walk) and on the default pool,
// side by side: the page tree of 50,000 pages of about 4 KB (5,000
// top-level pages with nine sub-pages each) and the rows of a database of
// 5,000 rows. Every call reads and splits every page file; nothing is
// cached between calls, and the files sit in the page cache after the
// warm-up call made before any is timed.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "vault/private/listing.h"
#include "bench_vault.h"
#include "vault/vault.h"

namespace {

namespace fs = std::filesystem;

velmor::Vault g_vault;
constexpr int TOP_PAGES = 5000;
constexpr int SUB_PAGES = 9;
constexpr int ROWS = 5000;

void write_page_file(const std::filesystem::path& path, const std::string& title,
                     std::mt19937& rng) {
  velmor::bench::write_page_file(path, title, "Status: Feita\n",
                                 velmor::bench::body_text(rng, 3800));
}

void generate() {
  g_vault = velmor::bench::make_vault();
  std::mt19937 rng(42);
  const auto pages = g_vault.root / "pages";
  for (int i = 0; i < TOP_PAGES; ++i) {
    std::string stem = "pagina-" + std::to_string(i);
    write_page_file(pages / (stem + ".md"), "Página " + std::to_string(i), rng);
    fs::create_directory(pages / stem);
    for (int j = 0; j < SUB_PAGES; ++j)
      write_page_file(pages / stem / ("sub-" + std::to_string(j) + ".md"), "Sub", rng);
  }
  const auto db = g_vault.root / "databases" / "projetos";
  fs::create_directories(db);
  std::ofstream(db / "_schema.yaml")
      << "name: Projetos\nproperties:\n- name: Status\n  type: text\n";
  for (int i = 0; i < ROWS; ++i)
    write_page_file(db / ("linha-" + std::to_string(i) + ".md"), "Linha", rng);
  // Written back, and read once, so that no run pays for the write-back or
  // for the first read's access-time updates.
  ::sync();
  if (!velmor::list_tree_on(g_vault, pages, 1).ok()) std::abort();
  if (!velmor::list_rows_on(g_vault, "projetos", 1).ok()) std::abort();
  ::sync();
}

unsigned threads_of(const benchmark::State& state) {
  return state.range(0) == 0 ? velmor::listing_threads() : static_cast<unsigned>(state.range(0));
}

void BM_ListTree(benchmark::State& state) {
  const unsigned threads = threads_of(state);
  for (auto _ : state) {
    auto tree = velmor::list_tree_on(g_vault, g_vault.root / "pages", threads);
    if (!tree.ok() || tree->size() != TOP_PAGES) state.SkipWithError("list_tree failed");
    benchmark::DoNotOptimize(tree);
  }
  state.counters["threads"] = threads;
  state.counters["pages"] = TOP_PAGES * (1 + SUB_PAGES);
}
// 1: the serial walk; 0: the default pool.
BENCHMARK(BM_ListTree)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ListRows(benchmark::State& state) {
  const unsigned threads = threads_of(state);
  for (auto _ : state) {
    auto rows = velmor::list_rows_on(g_vault, "projetos", threads);
    if (!rows.ok() || rows->size() != ROWS) state.SkipWithError("list_rows failed");
    benchmark::DoNotOptimize(rows);
  }
  state.counters["threads"] = threads;
}
BENCHMARK(BM_ListRows)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// Pure arithmetic split over the same number of threads: the speed-up the
// machine offers at the moment, to read the listings' ratio against when
// other work shares the cores.
void BM_MachineSpeedUp(benchmark::State& state) {
  const unsigned threads = threads_of(state);
  constexpr uint64_t STEPS = 400'000'000;
  for (auto _ : state) {
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      workers.emplace_back([threads] {
        uint64_t x = 0;
        for (uint64_t k = 0; k < STEPS / threads; ++k) benchmark::DoNotOptimize(x += k);
      });
    }
    for (auto& w : workers) w.join();
  }
  state.counters["threads"] = threads;
}
BENCHMARK(BM_MachineSpeedUp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return velmor::bench::run_benchmarks(argc, argv, g_vault, generate);
}
