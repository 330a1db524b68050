#include "app/watcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "app/json_forms.h"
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

}  // namespace

std::optional<std::vector<std::string>> changed_pages(
    const Vault& vault, const platform::WatchBatch& batch,
    const std::function<bool(const std::string& rel_path, const fs::path& path)>& update,
    const std::function<std::optional<std::vector<std::string>>()>& indexed) {
  std::vector<std::string> pages;
  std::unordered_set<std::string> named;  // the batch's own pages, once a rescan needs them
  bool named_filled = false;
  for (const auto& event : batch) {
    auto rel = vault.rel_path_of(event.path);
    if (!rel) continue;
    if (event.kind == platform::FsEvent::Kind::Rescan && indexed) {
      if (!named_filled) {
        for (const auto& e : batch) {
          if (auto r = vault.rel_path_of(e.path)) named.insert(std::move(r).value());
        }
        named_filled = true;
      }
      auto held = indexed();
      if (!held) return std::nullopt;
      std::sort(held->begin(), held->end(), listing_less);
      for (const std::string& page : *held) {
        const bool under = rel->empty() || platform::lies_within(*rel, page);
        if (!under || named.count(page) || !is_indexed_page_path(page)) continue;
        fs::path path = vault.root / page;
        if (platform::exists_following(path)) continue;
        if (!update(page, path)) return std::nullopt;
        pages.push_back(page);
      }
    }
    if (!is_indexed_page_path(*rel)) continue;
    if (!update(*rel, event.path)) return std::nullopt;
    pages.push_back(std::move(rel).value());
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
  };

  auto indexed = [&]() -> std::optional<std::vector<std::string>> {
    auto lock = index.lock();
    if (lock.poisoned()) {
      std::fputs(POISONED_INDEX_LOCK, stderr);
      return std::nullopt;
    }
    return lock->indexed_paths();
  };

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
