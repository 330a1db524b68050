// Listing a database of 2,000 row pages: every call reads and parses every
// row (there is no cache), so this is the cost of opening the table view
// and of the sidebar's database list.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "vault/vault.h"

namespace {

namespace fs = std::filesystem;
constexpr int ROWS = 2000;

constexpr std::string_view SCHEMA =
    "name: Meetings\nproperties:\n- name: Date\n  type: date\n- name: Attendees\n"
    "  type: multiselect\n- name: Status\n  type: select\n  options:\n  - Agendada\n"
    "  - Realizada\n  - Cancelada\n- name: Project\n  type: text\n";

// A vault with one database of ROWS meeting-like rows, made once per process.
struct BenchVault {
  velmor::Vault vault;
  BenchVault() {
    std::string tmpl = (fs::temp_directory_path() / "velmor-dbbench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    vault.root = tmpl;
    const fs::path db = vault.root / "databases" / "meetings";
    fs::create_directories(db);
    std::ofstream(db / "_schema.yaml") << SCHEMA;
    for (int i = 0; i < ROWS; ++i) {
      std::ofstream(db / fmt::format("reuniao-{:04}.md", i)) << fmt::format(
          "---\nStatus: Realizada\nid: 01HZX{:021}\ntitle: Reunião {}\n"
          "created: 2024-05-01T12:00:00Z\nupdated: 2024-05-01T13:00:00Z\n"
          "Date: 2024-05-{:02}\nAttendees:\n- Ana\n- Bruno\nProject: Velmor\n---\n\n"
          "## Pauta\n\n- item {}\n\n## Decisões\n\n- nenhuma\n",
          i, i, i % 28 + 1, i);
    }
  }
  ~BenchVault() {
    std::error_code ec;
    fs::remove_all(vault.root, ec);
  }
};

const velmor::Vault& bench_vault() {
  static BenchVault v;
  return v.vault;
}

void BM_ListRows(benchmark::State& state) {
  const velmor::Vault& vault = bench_vault();
  for (auto _ : state) {
    auto rows = vault.list_rows("meetings");
    if (!rows.ok() || rows->size() != ROWS) state.SkipWithError("list_rows failed");
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_ListRows)->Unit(benchmark::kMillisecond);

void BM_ListDatabases(benchmark::State& state) {
  const velmor::Vault& vault = bench_vault();
  for (auto _ : state) {
    auto dbs = vault.list_databases();
    if (!dbs.ok() || dbs->size() != 1) state.SkipWithError("list_databases failed");
    benchmark::DoNotOptimize(dbs);
  }
  state.SetItemsProcessed(state.iterations() * ROWS);
}
BENCHMARK(BM_ListDatabases)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
