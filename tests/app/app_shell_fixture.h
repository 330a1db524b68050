// A shell core with the program's three shared values over a temporary
// vault, as start-up registers them, and a sink that keeps the events.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/private/commands.h"
#include "app/private/recording_commands.h"
#include "index/search_index.h"
#include "shell/shell.h"
#include "support/temp_dir.h"
#include "util/guarded.h"
#include "vault/vault.h"

namespace velmor::test {

// Keeps every event the shell core delivers, under a mutex, so a test can read the log while
// events are still arriving. It always reports delivery as accepted.
class EventLog : public shell::EventSink {
 public:
  bool deliver_event(const std::string& name, const std::string& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(name, payload);
    return true;
  }
  // Returns a copy taken under the lock, so the caller never holds a reference into the live
  // vector.
  std::vector<std::pair<std::string, std::string>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// handled says whether the dispatcher knew the command; ok and json are set by whichever callback
// ran, success or error.
struct Reply {
  bool handled = false;
  bool ok = false;
  std::string json;
};

class AppShell {
 public:
  AppShell() : root(make_temp_dir("app")), core(std::make_shared<shell::ShellCore>()) {
    Vault vault{root};
    (void)vault.ensure_structure();
    auto index = SearchIndex::create();
    // Construction throws when the search index cannot be created, so a test never runs with a
    // partly registered core.
    if (!index) throw std::runtime_error(index.error().display());
    add<Vault>(std::make_shared<Vault>(vault));
    add<Guarded<SearchIndex>>(std::make_shared<Guarded<SearchIndex>>(std::move(index).value()));
    add<Guarded<RecState>>(std::make_shared<Guarded<RecState>>());
    // The sink is attached before page_loaded, so events raised from then on reach the log.
    core->attach_sink(&log);
    core->page_loaded();
  }
  // The sink is detached before the members, log included, are destroyed. Then the temporary vault
  // folder is removed with everything in it.
  ~AppShell() {
    core->detach_sink();
    std::filesystem::remove_all(root);
  }

  shell::ShellHandle handle() const { return shell::ShellHandle(core); }
  // Looks up the registered index by its type, through a fresh handle.
  Guarded<SearchIndex>& index() { return handle().state<Guarded<SearchIndex>>(); }

  // Calls the dispatcher directly; nullopt args means a bytes payload.
  Reply call(const std::string& cmd, std::optional<std::string> args = "{}") {
    Reply reply;
    // Both callbacks write into the local reply by reference, so their results are seen only if
    // they run before call returns.
    shell::InvokeRequest request{
        cmd, std::move(args), handle(),
        [&](std::string r) { reply.ok = true, reply.json = std::move(r); },
        [&](std::string e) { reply.ok = false, reply.json = std::move(e); }};
    reply.handled = invoke_handler(request);
    return reply;
  }

  std::filesystem::path root;
  std::shared_ptr<shell::ShellCore> core;
  EventLog log;

 private:
  // Registers a shared value keyed by its type, which lets ShellHandle::state<T> find it later.
  template <class T>
  void add(std::shared_ptr<T> value) {
    core->manage(std::type_index(typeid(T)), typeid(T), std::move(value));
  }
};

}  // namespace velmor::test
