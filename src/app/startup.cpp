#include "app/startup.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/private/commands.h"
#include "app/private/meetings_seed.h"
#include "app/private/recording_commands.h"
#include "app/private/watcher.h"
#include "index/search_index.h"
#include "platform/known_folders.h"
#include "shell/app_context.h"
#include "util/fatal.h"
#include "util/guarded.h"
#include "util/text.h"
#include "vault/vault.h"

namespace velmor {
namespace {

constexpr size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;
constexpr auto STALE_TEMP_MARGIN = std::chrono::seconds(5);

// A start-up step failed: its message and the error, then status 101.
[[noreturn]] void fail(std::string_view step, std::string_view error) {
  fatal(fmt::format("{}: {}", step, error));
}

struct ContextSlot {
  std::optional<shell::AppContext> context;
};

void* context_thread(void* arg) {
  auto* slot = static_cast<ContextSlot*>(arg);
  try {
    slot->context = shell::generated_context();
  } catch (const std::exception&) {
    // Left empty: the waiting start-up code reports it.
  }
  return nullptr;
}

// Builds the application context on a thread with an 8 MiB stack and waits for it.
shell::AppContext build_context() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONTEXT_STACK_SIZE);
  ContextSlot slot;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, context_thread, &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail("unable to create thread with 8MiB stack", std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!slot.context) fatal("failed to create the application context");
  return std::move(*slot.context);
}

}  // namespace

std::optional<std::filesystem::path> choose_vault_dir() {
  if (const char* dir = std::getenv("VELMOR_VAULT_DIR"); dir && is_valid_utf8(dir))
    return std::filesystem::path(dir);
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / "velmor-vault";
}

void run(shell::Backend& backend) {
  const auto started = std::chrono::system_clock::now();
  auto vault_dir = choose_vault_dir();
  if (!vault_dir) fatal("home dir");
  Vault vault{*vault_dir};

  if (auto r = vault.ensure_structure(); !r) fail("criar estrutura do vault", r.error().debug());
  // What writes killed half-way left beside their files, beside start-up, which it never holds
  // up. Only files older than the start by a margin: the file system's clock runs a little
  // behind, and another program on the vault may be in the middle of a write.
  std::thread([root = vault.root, before = started - STALE_TEMP_MARGIN] {
    remove_stale_temp_files(root, before);
  }).detach();
  if (auto r = seed_meetings_database(vault); !r)
    fail("seed do database meetings", r.error().debug());
  auto index = SearchIndex::create();
  if (!index) fail("criar índice de busca", index.error().debug());
  // Not shared yet, so no lock; the page count is not needed.
  if (auto r = index->rebuild(vault); !r) fail("indexar vault", r.error().debug());

  shell::Builder builder;
  builder.link_opener();
  builder.manage<Vault>(vault);
  builder.manage<Guarded<SearchIndex>>(std::move(*index));
  builder.manage<Guarded<RecState>>();
  // An empty vault folder is the working folder; the notifier needs it named.
  std::filesystem::path watch_dir = vault_dir->empty() ? std::filesystem::path(".") : *vault_dir;
  builder.setup(
      [watch_dir](shell::ShellHandle handle) { setup_watcher(std::move(handle), watch_dir); });
  builder.invoke_handler(&invoke_handler);
  // At quit, a recording still running is finished and a processing run
  // still working is ended, each leaving its failure note.
  builder.quit_hook(&end_meetings_at_quit);

  shell::AppContext context = build_context();
  auto status = builder.run(context, backend);
  if (!status) fail("error while running velmor-local application", status.error());
  std::fflush(stdout);
  std::fflush(stderr);
  // The shell has ended: end at once, without waiting for the watcher (the
  // quit hook has already dealt with a recording and processing runs).
  std::_Exit(*status);
}

}  // namespace velmor
