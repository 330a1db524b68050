// A real debounced watcher wired the way the vault watcher wires its own:
// every watch result goes into a channel.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/fs_watch.h"
#include "util/channel.h"

namespace velmor::test {

// A watcher with quiet time `quiet` that sends each result through `tx`.
inline Result<std::unique_ptr<platform::DebouncedWatcher>, std::string> watcher_into(
    Channel<platform::WatchResult>::Sender tx, std::chrono::milliseconds quiet) {
  return platform::DebouncedWatcher::create(
      quiet, [tx = std::move(tx)](platform::WatchResult r) { tx.send(std::move(r)); });
}

}  // namespace velmor::test
