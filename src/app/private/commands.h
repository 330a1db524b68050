// The command layer: the one entry through which the page reaches the core.
// The shell hands every call of the page to invoke_handler, one call at a
// time (the window from its command thread); the commands decode
// their arguments by key, run, and answer exactly once with JSON or with
// the error's text.
#pragma once
#ifndef VELMOR_APP_INTERNALS
#error "app/private/ belongs to the app module: include app/startup.h"
#endif

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "util/result.h"
#include "vault/schema.h"

namespace velmor {

// Handles the request and returns true when its name is one of the
// commands (compared exactly); otherwise leaves it untouched and returns
// false, and the shell rejects it as not found.
bool invoke_handler(shell::InvokeRequest& request);

// The arguments of one call, decoded key by key. Each failure is the whole
// argument-error text ("invalid args `{}` for command `{}`: {}").
class CommandArgs {
 public:
  // `args` as the shell parsed them; arguments held as text are parsed
  // once on the way in (shell::InvokeArgs).
  CommandArgs(std::string_view command, shell::InvokeArgs args);
  CommandArgs(const CommandArgs&) = delete;
  CommandArgs& operator=(const CommandArgs&) = delete;

  // A key that must hold a JSON string.
  Result<std::string, std::string> text(std::string_view key);
  // Absent or null: none; else a JSON string.
  Result<std::optional<std::string>, std::string> optional_text(std::string_view key);
  // Absent or null: false; else a JSON boolean.
  Result<bool, std::string> flag(std::string_view key);
  // Any JSON value, null included, but the key must be there.
  Result<nlohmann::ordered_json, std::string> value(std::string_view key);
  // A schema as an object or as an array of its fields.
  Result<Schema, std::string> schema(std::string_view key);

 private:
  // The key's value; nullptr when absent. Fails for a bytes payload, for
  // arguments nested too deeply and for arguments that are not JSON.
  Result<const nlohmann::ordered_json*, std::string> lookup(std::string_view key);
  std::string error(std::string_view key, std::string_view detail) const;

  std::string command_;
  shell::InvokeArgs args_;
};

}  // namespace velmor
