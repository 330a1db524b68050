// The vault watcher: keeps the search index and the page in step with the
// vault's markdown files, whoever changes them. The set-up hook starts a
// recursive, debounced watch of the vault and a thread that re-indexes each
// batch's pages and tells the page "vault-changed".
#pragma once
#ifndef VELMOR_APP_INTERNALS
#error "app/private/ belongs to the app module: include app/startup.h"
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs_watch.h"
#include "shell/shell.h"
#include "util/channel.h"
#include "vault/vault.h"

namespace velmor {

// The event that tells the page which pages changed (a JSON list of paths).
inline constexpr std::string_view VAULT_CHANGED_EVENT = "vault-changed";

// The quiet time that gathers the events of one save into one batch.
inline constexpr std::chrono::milliseconds WATCH_QUIET_TIME{400};

// The set-up hook: starts watching the vault folder and the watcher thread.
// Ends the program with "criar watcher: ..." or "observar vault: ..." when
// the watch cannot be made.
void setup_watcher(shell::ShellHandle app, std::filesystem::path vault_dir);

// The watcher thread's body: runs until the first watcher error or until
// the channel has no sender left.
void watch_vault_loop(std::unique_ptr<platform::DebouncedWatcher> debouncer,
                      Channel<platform::WatchResult>::Receiver results, shell::ShellHandle app,
                      std::filesystem::path vault_dir);

// The markdown pages of one batch that the index and the page follow: ".md"
// exactly, the last component not beginning with "_", inside `vault`.
// `update` runs once per kept page with its vault-relative path and the
// event's path, in the batch's order; when it returns false the batch is
// abandoned and nullopt returned.
//
// A Rescan event (the notifier lost events under that folder) also keeps,
// at its place in the batch, every path that `indexed` lists under that
// folder whose file is no longer on disk and that the batch does not name
// otherwise, in listing order: so pages deleted while events were lost
// leave the index and are reported.
std::optional<std::vector<std::string>> changed_pages(
    const Vault& vault, const platform::WatchBatch& batch,
    const std::function<bool(const std::string& rel_path, const std::filesystem::path& path)>&
        update,
    const std::function<std::optional<std::vector<std::string>>()>& indexed = {});

}  // namespace velmor
