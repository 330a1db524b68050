#include "app/private/watcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "app/private/json_forms.h"
#include "index/search_index.h"
#include "platform/file_system.h"
#include "shell/json_text.h"
#include "util/channel.h"
#include "util/fatal.h"
#include "util/guarded.h"

namespace velmor {

namespace fs = std::filesystem;

namespace {

constexpr const char* POISONED_INDEX_LOCK =
    "velmor-local: watcher: lock do índice de busca envenenado\n";

// The vault-relative path of the page at `path` when the index follows it.
std::optional<std::string> followed_page(const Vault& vault, const fs::path& path) {
  auto rel = vault.rel_path_of(path);
  if (!rel || !is_indexed_page_path(*rel)) return std::nullopt;
  return std::move(rel).value();
}

// Every vault-relative path the batch names, pages or not.
std::unordered_set<std::string> named_in(const Vault& vault, const platform::WatchBatch& batch) {
  std::unordered_set<std::string> named;
  for (const auto& event : batch) {
    if (auto rel = vault.rel_path_of(event.path)) named.insert(std::move(rel).value());
  }
  return named;
}

// The pages of `indexed` under `folder` ("" for the whole vault) whose file
// is gone and that `named` does not hold, in listing order.
std::vector<std::string> gone_pages(const Vault& vault, const std::string& folder,
                                    std::vector<std::string> indexed,
                                    const std::unordered_set<std::string>& named) {
  std::sort(indexed.begin(), indexed.end(), listing_less);
  std::vector<std::string> gone;
  for (std::string& page : indexed) {
    const bool under = folder.empty() || platform::lies_within(folder, page);
    if (!under || named.count(page) || !is_indexed_page_path(page)) continue;
    if (platform::exists_following(vault.root / page)) continue;
    gone.push_back(std::move(page));
  }
  return gone;
}

// Brings the index's entry for one page in line with its file: indexed
// again while the file is there, removed once it is gone. False when the
// index's lock is poisoned.
bool update_index(Guarded<SearchIndex>& index, const Vault& vault, const std::string& rel_path,
                  const fs::path& path) {
  auto lock = index.lock();
  if (lock.poisoned()) {
    std::fputs(POISONED_INDEX_LOCK, stderr);
    return false;
  }
  if (platform::exists_following(path)) {
    (void)lock->index_page(vault, rel_path);
  } else {
    (void)lock->remove_page(rel_path);
  }
  return true;
}

// The paths the index holds; nullopt when its lock is poisoned.
std::optional<std::vector<std::string>> indexed_paths(Guarded<SearchIndex>& index) {
  auto lock = index.lock();
  if (lock.poisoned()) {
    std::fputs(POISONED_INDEX_LOCK, stderr);
    return std::nullopt;
  }
  return lock->indexed_paths();
}

}  // namespace

std::optional<std::vector<std::string>> changed_pages(
    const Vault& vault, const platform::WatchBatch& batch,
    const std::function<bool(const std::string& rel_path, const fs::path& path)>& update,
    const std::function<std::optional<std::vector<std::string>>()>& indexed) {
  std::vector<std::string> pages;
  auto report = [&](std::string rel_path, const fs::path& path) {
    if (!update(rel_path, path)) return false;
    pages.push_back(std::move(rel_path));
    return true;
  };
  // The batch's own paths, once a rescan needs them: their own events
  // update them, so no rescan reports them as gone.
  std::optional<std::unordered_set<std::string>> named;
  for (const auto& event : batch) {
    if (event.kind == platform::FsEvent::Kind::Rescan && indexed) {
      auto folder = vault.rel_path_of(event.path);
      if (folder) {
        if (!named) named = named_in(vault, batch);
        auto held = indexed();
        if (!held) return std::nullopt;
        for (std::string& page : gone_pages(vault, *folder, std::move(*held), *named)) {
          const fs::path path = vault.root / page;
          if (!report(std::move(page), path)) return std::nullopt;
        }
      }
    }
    if (auto page = followed_page(vault, event.path)) {
      if (!report(std::move(*page), event.path)) return std::nullopt;
    }
  }
  return pages;
}

void watch_vault_loop(std::unique_ptr<platform::DebouncedWatcher> debouncer,
                      Channel<platform::WatchResult>::Receiver results, shell::ShellHandle app,
                      fs::path vault_dir) {
  // The notifier reports absolute paths; a relative vault folder must be
  // compared in the same form or no event would lie under it.
  std::error_code ec;
  fs::path abs_dir = fs::absolute(vault_dir, ec);
  const Vault vault{ec ? vault_dir : abs_dir};
  auto& index = app.state<Guarded<SearchIndex>>();
  auto update = [&](const std::string& rel_path, const fs::path& path) {
    return update_index(index, vault, rel_path, path);
  };
  auto indexed = [&] { return indexed_paths(index); };

  try {
    while (auto result = results.recv()) {
      if (!result->ok()) break;
      auto pages = changed_pages(vault, result->value(), update, indexed);
      if (!pages) break;
      if (!pages->empty()) {
        nlohmann::ordered_json payload = *pages;
        app.emit(VAULT_CHANGED_EVENT, dump_json(payload));
      }
    }
  } catch (const std::exception& e) {
    // A failure here ends this thread only; the rest of the program goes on.
    std::fprintf(stderr, "velmor-local: watcher: %s\n", e.what());
  }
  // Releasing the debouncer here stops the watch with the thread.
  debouncer.reset();
}

void setup_watcher(shell::ShellHandle app, fs::path vault_dir) {
  auto [sender, receiver] = Channel<platform::WatchResult>::make();
  auto debouncer = platform::DebouncedWatcher::create(
      WATCH_QUIET_TIME,
      [tx = std::move(sender)](platform::WatchResult r) { tx.send(std::move(r)); });
  if (!debouncer) fatal(fmt::format("criar watcher: {}", debouncer.error()));
  if (auto r = (*debouncer)->watch_recursive(vault_dir); !r) {
    fatal(fmt::format("observar vault: {}", r.error()));
  }
  try {
    std::thread(watch_vault_loop, std::move(debouncer).value(), std::move(receiver), app,
                std::move(vault_dir))
        .detach();
  } catch (const std::system_error&) {
    fatal("failed to spawn thread");
  }
}

}  // namespace velmor
