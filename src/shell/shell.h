// The desktop shell as the rest of the program sees it: a typed store of
// shared state, events to the page from any thread, and commands from the
// page delivered to one dispatcher on the main thread. Backends (WebKitGTK,
// and a headless JSON-lines one for tests) sit behind this interface.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

namespace velmor::shell {

class ShellCore;  // owned by the running shell

// Cheap to copy; every copy reaches the same running shell.
class ShellHandle {
 public:
  explicit ShellHandle(std::shared_ptr<ShellCore> core) : core_(std::move(core)) {}

  // Sends a named event with a JSON payload (JSON text) to all windows.
  // Safe from any thread; events sent before the page has loaded are queued.
  // Returns false when the event could not be sent.
  bool emit(std::string_view event, std::string payload_json) const;

  // The registered value of type T. Registration happens before any command
  // or hook runs, so a missing value is a broken invariant (the program ends).
  template <class T>
  T& state() const {
    return *static_cast<T*>(state_ptr(std::type_index(typeid(T)), typeid(T).name()));
  }

  ShellCore* core() const { return core_.get(); }

 private:
  void* state_ptr(std::type_index type, const char* name) const;
  std::shared_ptr<ShellCore> core_;
};

// One call of a program command from the page.
struct InvokeRequest {
  std::string cmd;
  // The arguments as JSON text; nullopt when the page sent a raw bytes payload.
  std::optional<std::string> args_json;
  ShellHandle handle;
  // Exactly one of these is called, exactly once: with the result as JSON
  // text, or with the rejection value as JSON text.
  std::function<void(std::string result_json)> resolve;
  std::function<void(std::string error_json)> reject;
};

// Returns false for a command it does not know; the shell then rejects the
// call with "Command {} not found".
using InvokeHandler = std::function<bool(InvokeRequest& request)>;
using SetupHook = std::function<void(ShellHandle handle)>;

}  // namespace velmor::shell
