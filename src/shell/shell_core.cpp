#include <cxxabi.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/app_context.h"
#include "shell/shell.h"
#include "util/fatal.h"
#include "util/text.h"

namespace velmor::shell {

namespace {

std::string demangle(const char* mangled) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  std::free(demangled);
  return name;
}

}  // namespace

std::string type_name(const std::type_info& type) { return demangle(type.name()); }

bool ShellHandle::emit(std::string_view event, std::string payload_json) const {
  return core_->emit(event, std::move(payload_json));
}

void* ShellHandle::state_ptr(std::type_index type, const char* name) const {
  void* value = core_->find_state(type);
  if (!value) fatal(fmt::format("state for type '{}' is not managed", demangle(name)));
  return value;
}

void ShellCore::manage(std::type_index type, const std::type_info& info,
                       std::shared_ptr<void> value) {
  if (store_.count(type))
    fatal(fmt::format("state for type '{}' is already being managed", type_name(info)));
  store_.emplace(type, std::move(value));
}

void* ShellCore::find_state(std::type_index type) const {
  auto it = store_.find(type);
  return it == store_.end() ? nullptr : it->second.get();
}

bool ShellCore::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(event_mutex_);
  if (!sink_) return false;
  if (!loaded_) {
    queued_.emplace_back(std::string(event), std::move(payload_json));
    return true;
  }
  return sink_->deliver_event(std::string(event), payload_json);
}

void ShellCore::attach_sink(EventSink* sink) {
  std::lock_guard lock(event_mutex_);
  sink_ = sink;
}

void ShellCore::detach_sink() {
  std::lock_guard lock(event_mutex_);
  sink_ = nullptr;
  loaded_ = false;
}

void ShellCore::page_loaded() {
  std::lock_guard lock(event_mutex_);
  loaded_ = true;
  while (sink_ && !queued_.empty()) {
    auto [name, payload] = std::move(queued_.front());
    queued_.pop_front();
    sink_->deliver_event(name, payload);
  }
}

void ShellCore::page_unloaded() {
  std::lock_guard lock(event_mutex_);
  loaded_ = false;
}

void ShellCore::invoke(InvokeRequest& request) {
  if (invoke_handler_ && invoke_handler_(request)) return;
  request.reject(json_quoted(fmt::format("Command {} not found", request.cmd)));
}

// The command thread's queue. The thread holds it too, so that it can end
// cleanly even when the core is dropped by the last handle a command held.
struct ShellCore::CommandQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<InvokeRequest> queue;
  pthread_t thread{};
  bool started = false;
  bool stopping = false;
  bool core_gone = false;  // the core was destroyed on the command thread
};

namespace {

// At least the main thread's usual stack: command bodies parse nested
// YAML and JSON and walk deep folders as they did on the main thread.
size_t command_stack_size() {
  constexpr size_t MINIMUM = 8 * 1024 * 1024;
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return MINIMUM;
  return std::max(MINIMUM, static_cast<size_t>(limit.rlim_cur));
}

struct CommandThreadArgs {
  std::shared_ptr<void> queue;
  ShellCore* core;
};

}  // namespace

ShellCore::ShellCore() : commands_(std::make_shared<CommandQueue>()) {}

void* ShellCore::serve_commands(void* arg) {
  std::unique_ptr<CommandThreadArgs> args(static_cast<CommandThreadArgs*>(arg));
  auto queue = std::static_pointer_cast<CommandQueue>(args->queue);
  for (;;) {
    std::unique_lock lock(queue->mutex);
    queue->changed.wait(lock, [&] { return queue->stopping || !queue->queue.empty(); });
    if (queue->core_gone || queue->queue.empty()) return nullptr;
    InvokeRequest request = std::move(queue->queue.front());
    queue->queue.pop_front();
    lock.unlock();
    args->core->invoke(request);
    // Dropping the request may drop the core with it; the core is not
    // touched again unless the queue says it still stands.
  }
}

void ShellCore::post(InvokeRequest request) {
  {
    std::lock_guard lock(commands_->mutex);
    if (!commands_->started) {
      pthread_attr_t attr;
      pthread_attr_init(&attr);
      pthread_attr_setstacksize(&attr, command_stack_size());
      auto* args = new CommandThreadArgs{commands_, this};
      int rc = pthread_create(&commands_->thread, &attr, &ShellCore::serve_commands, args);
      pthread_attr_destroy(&attr);
      if (rc != 0) fatal(fmt::format("failed to spawn the command thread: {}", std::strerror(rc)));
      commands_->started = true;
    }
    commands_->queue.push_back(std::move(request));
  }
  commands_->changed.notify_one();
}

ShellCore::~ShellCore() {
  bool on_command_thread = false;
  {
    std::lock_guard lock(commands_->mutex);
    if (!commands_->started) return;
    on_command_thread = pthread_equal(pthread_self(), commands_->thread) != 0;
    commands_->stopping = true;
    commands_->core_gone = on_command_thread;
  }
  commands_->changed.notify_all();
  if (on_command_thread) {
    pthread_detach(commands_->thread);
  } else {
    pthread_join(commands_->thread, nullptr);
  }
}

void ShellCore::run_setup(const ShellHandle& handle) {
  if (!setup_hook_) return;
  SetupHook hook = std::move(setup_hook_);
  setup_hook_ = nullptr;
  hook(handle);
}

Builder::Builder() : core_(std::make_shared<ShellCore>()) {}

Builder& Builder::link_opener() {
  core_->set_link_opener(true);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  core_->set_setup_hook(std::move(hook));
  return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
  core_->set_invoke_handler(std::move(handler));
  return *this;
}

Result<int, std::string> Builder::run(const AppContext& context, Backend& backend) {
  if (!context.window("main")) return err(std::string("no window \"main\" is configured"));
  core_->attach_sink(&backend);
  auto status = backend.run(core_, context);
  core_->detach_sink();
  return status;
}

}  // namespace velmor::shell
