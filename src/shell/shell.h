// The desktop shell as the rest of the program sees it: a typed store of
// shared state, events to the page from any thread, and commands from the
// page delivered to one dispatcher on the shell's command thread, one at a
// time and in order, so that the main thread never waits for a command. Backends (WebKitGTK,
// and a headless JSON-lines one for tests) sit behind this interface.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

#include "util/result.h"

namespace velmor::shell {

struct AppContext;
class ShellCore;  // owned by the running shell

// The full, demangled name of a type ("velmor::Guarded<velmor::SearchIndex>").
std::string type_name(const std::type_info& type);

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

 private:
  void* state_ptr(std::type_index type, const char* name) const;
  std::shared_ptr<ShellCore> core_;
};

// The arguments of one call: JSON the page sent, parsed once where the call
// came in, or a raw bytes payload. Their JSON form (Parsed) is declared with
// the page's messages, in shell/page_message.h, for the command layer that
// reads it.
class InvokeArgs {
 public:
  struct Parsed;

  // A raw bytes payload: the page sent no JSON arguments.
  InvokeArgs(std::nullopt_t);
  // Arguments held as JSON text (nullopt: a bytes payload), parsed here:
  // text nested deeper than the messages' limit (MAX_MESSAGE_NESTING) is
  // not parsed at all, and text that is not JSON keeps the reader's message.
  InvokeArgs(const std::optional<std::string>& text);
  InvokeArgs(const char* text);
  // Arguments a backend has parsed already.
  explicit InvokeArgs(Parsed parsed);
  InvokeArgs(InvokeArgs&&) noexcept;
  InvokeArgs& operator=(InvokeArgs&&) noexcept;
  ~InvokeArgs();

  bool is_bytes() const { return !parsed_; }
  // The parsed arguments; nullptr for a bytes payload.
  const Parsed* parsed() const { return parsed_.get(); }

 private:
  std::unique_ptr<Parsed> parsed_;
};

// One call of a program command from the page.
struct InvokeRequest {
  std::string cmd;
  InvokeArgs args;
  ShellHandle handle;
  // Exactly one of these is called, exactly once: with the result as JSON
  // text, or with the rejection value as JSON text. Either text is written
  // to the page as it is: one valid JSON value, on one line.
  std::function<void(std::string result_json)> resolve;
  std::function<void(std::string error_json)> reject;
};

// Run on the command thread just before a posted command (ShellCore::post):
// a backend that took the page's call as text reads the command's name and
// arguments into the request there, away from the thread that draws the
// window, since a call may carry megabytes (a long page's body). Returns
// false when it has answered the call itself (a message that is no call);
// the command is then not run.
using InvokePreparer = std::function<bool(InvokeRequest& request)>;

// Returns false for a command it does not know; the shell then rejects the
// call with "Command {} not found".

using InvokeHandler = std::function<bool(InvokeRequest& request)>;
using SetupHook = std::function<void(ShellHandle handle)>;

// Runs once when the program is asked to end (its window closed, SIGTERM, SIGINT or SIGHUP), after
// the page has flushed its pending saves (or the flush timed out), on a thread of its own; the
// program exits when the hook returns or at `deadline`, whichever comes first. The page flush is
// bounded so that the hook always gets at least 1 s of the 5 s (a hung page must not cost a
// meeting).
using QuitHook =
    std::function<void(ShellHandle handle, std::chrono::steady_clock::time_point deadline)>;

// The end of the program, from the first request to the exit: the page is asked to flush
// (QUIT_EVENT) and answers with QUIT_FLUSHED_COMMAND once its writes have answered; then the
// quit hook runs; then the program exits with status 0.
inline constexpr const char* QUIT_EVENT = "quit-requested";
inline constexpr const char* QUIT_FLUSHED_COMMAND = "quit_flushed";

struct QuitLimits {
  std::chrono::milliseconds total{5000};  // from the request to the exit
  std::chrono::milliseconds hook{1000};   // kept for the hook whatever the page does
};

// What a backend does for the core: deliver an event to the loaded page.
// Called with the core's event lock held, from any thread; must not block
// on the main thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual bool deliver_event(const std::string& name, const std::string& payload_json) = 0;
};

// A window system (or the headless stdio loop) that runs the core.
class Backend : public EventSink {
 public:
  // Takes the main thread until the program should end: creates the window,
  // runs the set-up hook once, then serves commands. Returns the exit status,
  // or the error when the shell could not be started.
  virtual Result<int, std::string> run(std::shared_ptr<ShellCore> core,
                                       const AppContext& context) = 0;
};

// Turns SIGTERM, SIGINT and SIGHUP into quit requests to `core`: the first signal starts the
// quit sequence, a second one ends the process at once with status 0. Once per process.
void watch_quit_signals(std::shared_ptr<ShellCore> core);

// Reads requests from `in`, writes replies and events to `out` (see
// shell_headless.cpp for the protocol).
std::unique_ptr<Backend> make_headless_backend(std::istream& in, std::FILE* out);
// The GTK 3 + WebKitGTK window; `automation` lets WebKitWebDriver drive it.
// Only in builds with the desktop shell.
std::unique_ptr<Backend> make_webkitgtk_backend(bool automation);

// Shared by all backends: the state store, the event queue, the command
// path, the set-up hook and the quit sequence.
class ShellCore : public std::enable_shared_from_this<ShellCore> {
 public:
  // Store: one value per type. Filled before the shell runs and read-only
  // afterwards, so lookups take no lock.
  void manage(std::type_index type, const std::type_info& info, std::shared_ptr<void> value);
  void* find_state(std::type_index type) const;

  void set_invoke_handler(InvokeHandler handler) { invoke_handler_ = std::move(handler); }
  void set_setup_hook(SetupHook hook) { setup_hook_ = std::move(hook); }
  void set_link_opener(bool on) { link_opener_ = on; }
  bool link_opener() const { return link_opener_; }

  // Events: queued until the page has loaded, then handed to the sink in
  // the order they were emitted.
  bool emit(std::string_view event, std::string payload_json);
  void attach_sink(EventSink* sink);
  void detach_sink();
  void page_loaded();
  void page_unloaded();

  ShellCore();
  ShellCore(const ShellCore&) = delete;
  ShellCore& operator=(const ShellCore&) = delete;
  // Runs the commands still queued, then ends the command thread.
  ~ShellCore();

  // Delivers one command to the dispatcher on the calling thread; an
  // unknown one is rejected.
  void invoke(InvokeRequest& request);
  // Queues the command for the command thread and returns at once. That one
  // thread runs every posted command through invoke, one at a time, in the
  // order they were posted, and calls its resolve or reject there; so
  // command bodies never run at the same time as each other. Started by the
  // first post; a thread that cannot be started ends the program.
  // A preparer, when given, runs on that thread just before the command.
  void post(InvokeRequest request, InvokePreparer prepare = {});
  // Runs the set-up hook the first time only.
  void run_setup(const ShellHandle& handle);

  // --- the quit sequence ---
  void set_quit_hook(QuitHook hook) { quit_hook_ = std::move(hook); }
  void set_quit_limits(QuitLimits limits) { quit_limits_ = limits; }
  // Set by a backend whose page answers QUIT_EVENT (the window); without it, or while no page
  // has loaded, the sequence goes straight to the hook.
  void set_page_flush(bool on) { page_flush_ = on; }
  // How the backend ends the program once the hook is done, called on the quit thread: it
  // returns true when it has asked a loop to end that might not come back, and the quit thread
  // then ends the process itself at the deadline. Without one the quit thread ends the process.
  void set_quit_ender(std::function<bool()> ender) { quit_ender_ = std::move(ender); }
  // Starts the quit sequence on a thread of its own; later requests do nothing. The core must
  // be owned by a shared_ptr.
  void request_quit();
  bool quitting() const;
  // The page's flush has answered.
  void page_flushed();

 private:
  std::map<std::type_index, std::shared_ptr<void>> store_;
  InvokeHandler invoke_handler_;
  SetupHook setup_hook_;
  bool link_opener_ = false;

  struct CommandQueue;
  static void* serve_commands(void* arg);
  std::shared_ptr<CommandQueue> commands_;

  void run_quit();
  QuitHook quit_hook_;
  QuitLimits quit_limits_;
  bool page_flush_ = false;
  std::function<bool()> quit_ender_;
  mutable std::mutex quit_mutex_;
  std::condition_variable quit_changed_;
  bool quit_started_ = false;
  bool flushed_ = false;
  bool hook_done_ = false;

  std::mutex event_mutex_;
  EventSink* sink_ = nullptr;
  bool loaded_ = false;
  std::deque<std::pair<std::string, std::string>> queued_;
};

// Assembles the shell in the order start-up gives: facilities, shared
// state, set-up hook, dispatcher; then builds and runs it.
class Builder {
 public:
  Builder();

  // The link opener with its page-side link handling.
  Builder& link_opener();

  // Registers a value of type T built from args; a second value of one type
  // ends the program with "state for type '{}' is already being managed".
  template <class T, class... Args>
  Builder& manage(Args&&... args) {
    core_->manage(std::type_index(typeid(T)), typeid(T),
                  std::make_shared<T>(std::forward<Args>(args)...));
    return *this;
  }

  Builder& setup(SetupHook hook);
  Builder& invoke_handler(InvokeHandler handler);
  // The hook run at the program's end; without one the end runs nothing.
  Builder& quit_hook(QuitHook hook);

  // Runs the shell on the calling (main) thread until it ends.
  Result<int, std::string> run(const AppContext& context, Backend& backend);

  ShellHandle handle() const { return ShellHandle(core_); }

 private:
  std::shared_ptr<ShellCore> core_;
};

}  // namespace velmor::shell
