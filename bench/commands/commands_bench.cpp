// The command layer's own cost per call (argument decoding, the store, the
// reply's JSON) and the watcher's delay from a save to its batch.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/app_shell_fixture.h"
#include "app/private/json_forms.h"
#include "app/private/watcher.h"
#include "support/watch_channel.h"
#include "util/channel.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

// A page like the ones the app writes: the system keys, a few properties
// and about 2 KB of body.
std::string sample_page() {
  std::string text =
      "---\nid: 01J0000000000000000000000A\ntitle: Reunião de planejamento\n"
      "created: 2024-05-01T12:00:00Z\nupdated: 2024-05-01T12:00:00Z\nStatus: Agendada\n"
      "Date: 2024-05-02\nAttendees:\n- Ana\n- Bruno\nProject: Atlas\nDuration: 3600\n---\n";
  for (int i = 0; i < 30; ++i) text += fmt::format("- item {} da pauta com algumas palavras\n", i);
  return text;
}

void BM_ReadPageCommand(benchmark::State& state) {
  test::AppShell app;
  test::write_file(app.root / "pages/p.md", sample_page());
  for (auto _ : state) {
    auto reply = app.call("read_page", R"({"relPath": "pages/p.md"})");
    if (!reply.ok) state.SkipWithError(reply.json.c_str());
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ReadPageCommand);

void BM_PageToJson(benchmark::State& state) {
  auto doc = split_front_matter(sample_page());
  Page page{"pages/p.md", "01J0000000000000000000000A", "t", doc->body, doc->mapping};
  for (auto _ : state) benchmark::DoNotOptimize(page_to_json(page));
}
BENCHMARK(BM_PageToJson);

// read_page with its JSON reply on a front matter of `n` integer keys.
void BM_ReadPageCommandManyKeys(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  test::AppShell app;
  std::string text = "---\ntitle: Chaves\n";
  for (int i = 0; i < n; ++i) text += fmt::format("{}: valor {}\n", i, i);
  test::write_file(app.root / "pages/p.md", text + "---\ncorpo\n");
  for (auto _ : state) {
    auto reply = app.call("read_page", R"({"relPath": "pages/p.md"})");
    if (!reply.ok) state.SkipWithError(reply.json.c_str());
    benchmark::DoNotOptimize(reply);
  }
  state.counters["keys"] = n;
}
BENCHMARK(BM_ReadPageCommandManyKeys)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_SearchCommand(benchmark::State& state) {
  test::AppShell app;
  {
    auto lock = app.index().lock();
    for (int i = 0; i < 1000; ++i) {
      auto rel = fmt::format("pages/p{}.md", i);
      test::write_file(app.root / rel, sample_page() + (i % 10 == 0 ? "capivara\n" : ""));
      (void)lock->index_page(Vault{app.root}, rel);
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(app.call("search", R"({"query": "capivara"})"));
}
BENCHMARK(BM_SearchCommand);

// Wall time from a page save to the delivery of its batch (quiet time
// included).
void BM_SaveToBatch(benchmark::State& state) {
  fs::path root = test::make_temp_dir("bench-watch");
  auto [tx, rx] = Channel<platform::WatchResult>::make();
  auto watcher = test::watcher_into(std::move(tx), WATCH_QUIET_TIME);
  (void)(*watcher)->watch_recursive(root);
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    test::write_file(root / "page.md", "x");
    auto batch = rx.recv();
    auto end = std::chrono::steady_clock::now();
    if (!batch || !batch->ok()) state.SkipWithError("no batch");
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  watcher->reset();
  fs::remove_all(root);
}
BENCHMARK(BM_SaveToBatch)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace velmor

BENCHMARK_MAIN();
