/*
 * Implements the shell core: a store of shared values keyed by type, events held until the page
 * loads, one command thread that runs posted requests in order, and the quit sequence. Events pass
 * from emit through event_mutex_ to the attached sink, and page_loaded drains what was queued.
 * Posted commands go into a CommandQueue that the core and the command thread both own, so either
 * can outlive the other. request_quit runs run_quit on a detached thread that flushes the page,
 * runs the quit hook, then ends the process itself or through the backend's ender.
 */
#include <cxxabi.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "shell/app_context.h"
#include "shell/shell.h"
#include "util/fatal.h"
#include "util/text.h"

namespace velmor::shell {

namespace {

std::string demangle(const char* mangled) {
  int status = 0;
  // The result is allocated with malloc, and status 0 means success. On any failure the mangled
  // name is kept.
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
  // A second value for one type ends the program instead of replacing the first.
  if (store_.count(type))
    fatal(fmt::format("state for type '{}' is already being managed", type_name(info)));
  store_.emplace(type, std::move(value));
}

// Takes no lock, because the store is only written before the shell runs.
void* ShellCore::find_state(std::type_index type) const {
  auto it = store_.find(type);
  return it == store_.end() ? nullptr : it->second.get();
}

bool ShellCore::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(event_mutex_);
  // With no sink attached, the event is dropped and not queued.
  if (!sink_) return false;
  if (!loaded_) {
    queued_.emplace_back(std::string(event), std::move(payload_json));
    return true;
  }
  // Delivery happens under event_mutex_, so events from different threads reach the sink one at a
  // time in emit order.
  return sink_->deliver_event(std::string(event), payload_json);
}

void ShellCore::attach_sink(EventSink* sink) {
  std::lock_guard lock(event_mutex_);
  sink_ = sink;
}

void ShellCore::detach_sink() {
  std::lock_guard lock(event_mutex_);
  sink_ = nullptr;
  // Queued events are kept; after a new attach they wait for the next page_loaded.
  loaded_ = false;
}

void ShellCore::page_loaded() {
  std::lock_guard lock(event_mutex_);
  loaded_ = true;
  // The drain holds the lock, so a concurrent emit waits and cannot overtake a queued event.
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
  // The core answers this command itself with JSON null, so the dispatcher never sees it.
  if (request.cmd == QUIT_FLUSHED_COMMAND) {
    page_flushed();
    request.resolve("null");
    return;
  }
  if (invoke_handler_ && invoke_handler_(request)) return;
  request.reject(json_quoted(fmt::format("Command {} not found", request.cmd)));
}

// The command thread's queue. The thread holds it too, so that it can end
// cleanly even when the core is dropped by the last handle a command held.
struct ShellCore::CommandQueue {
  std::mutex mutex;
  std::condition_variable changed;
  struct Posted {
    InvokeRequest request;
    InvokePreparer prepare;
  };
  std::deque<Posted> queue;
  pthread_t thread{};
  bool started = false;
  bool stopping = false;
  bool core_gone = false;  // the core was destroyed on the command thread
};

namespace {

// At least the main thread's usual stack: command bodies parse nested
// YAML and JSON and walk deep folders as they did on the main thread.
size_t command_stack_size() {
  // The floor is 8 MiB; a failed query or an unlimited soft limit gives the floor. A 16 MiB soft
  // limit gives 16 MiB, and a 4 MiB one gives 8 MiB.
  constexpr size_t MINIMUM = 8 * 1024 * 1024;
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return MINIMUM;
  return std::max(MINIMUM, static_cast<size_t>(limit.rlim_cur));
}

struct CommandThreadArgs {
  // Held as void because this struct, outside the class, cannot name the private CommandQueue.
  // serve_commands, a member, casts it back.
  std::shared_ptr<void> queue;
  ShellCore* core;
};

}  // namespace

ShellCore::ShellCore() : commands_(std::make_shared<CommandQueue>()) {}

void* ShellCore::serve_commands(void* arg) {
  // Takes ownership of the arguments that post allocated.
  std::unique_ptr<CommandThreadArgs> args(static_cast<CommandThreadArgs*>(arg));
  auto queue = std::static_pointer_cast<CommandQueue>(args->queue);
  for (;;) {
    std::unique_lock lock(queue->mutex);
    queue->changed.wait(lock, [&] { return queue->stopping || !queue->queue.empty(); });
    // When stopping, commands still queued are run first, unless the core was destroyed on this
    // thread.
    if (queue->core_gone || queue->queue.empty()) return nullptr;
    CommandQueue::Posted posted = std::move(queue->queue.front());
    queue->queue.pop_front();
    lock.unlock();
    // A preparer that returns false has answered the call itself, so invoke is skipped.
    if (!posted.prepare || posted.prepare(posted.request)) args->core->invoke(posted.request);
    // Dropping the request may drop the core with it; the core is not
    // touched again unless the queue says it still stands.
  }
}

void ShellCore::post(InvokeRequest request, InvokePreparer prepare) {
  {
    std::lock_guard lock(commands_->mutex);
    // The thread is started on the first post, under the mutex, so concurrent first posts start
    // only one.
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
    commands_->queue.push_back({std::move(request), std::move(prepare)});
  }
  commands_->changed.notify_one();
}

ShellCore::~ShellCore() {
  bool on_command_thread = false;
  {
    std::lock_guard lock(commands_->mutex);
    // If no thread was ever started, there is nothing to stop.
    if (!commands_->started) return;
    on_command_thread = pthread_equal(pthread_self(), commands_->thread) != 0;
    commands_->stopping = true;
    commands_->core_gone = on_command_thread;
  }
  commands_->changed.notify_all();
  // A thread cannot join itself, so it is detached instead. core_gone makes its loop return
  // without touching the destroyed core.
  if (on_command_thread) {
    pthread_detach(commands_->thread);
  } else {
    pthread_join(commands_->thread, nullptr);
  }
}

void ShellCore::run_setup(const ShellHandle& handle) {
  if (!setup_hook_) return;
  SetupHook hook = std::move(setup_hook_);
  // A moved-from std::function has an unspecified state, so it is cleared explicitly. Any later
  // call, including one from inside the hook, then does nothing.
  setup_hook_ = nullptr;
  hook(handle);
}

// --- the quit sequence ---

void ShellCore::request_quit() {
  {
    std::lock_guard lock(quit_mutex_);
    if (quit_started_) return;
    quit_started_ = true;
  }
  // The thread keeps the core alive; the process ends on it or before it.
  std::thread([self = shared_from_this()] { self->run_quit(); }).detach();
}

bool ShellCore::quitting() const {
  std::lock_guard lock(quit_mutex_);
  return quit_started_;
}

void ShellCore::page_flushed() {
  {
    std::lock_guard lock(quit_mutex_);
    flushed_ = true;
  }
  quit_changed_.notify_all();
}

namespace {

[[noreturn]] void exit_now() {
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit skips atexit handlers and static destructors, so stdio buffers are flushed by hand
  // first.
  std::_Exit(0);
}

}  // namespace

void ShellCore::run_quit() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + quit_limits_.total;

  bool page_there = false;
  if (page_flush_) {
    std::lock_guard lock(event_mutex_);
    // The lock is released before emit, which takes the same non-recursive mutex again.
    page_there = sink_ && loaded_;
  }
  // Without a loaded page, emit would only queue the event, so the wait is skipped.
  if (page_there && emit(QUIT_EVENT, "null")) {
    std::unique_lock lock(quit_mutex_);
    // The hook's share is reserved: with 5000 ms total and 1000 ms for the hook, the page gets at
    // most 4 s.
    quit_changed_.wait_until(lock, deadline - quit_limits_.hook, [&] { return flushed_; });
  }

  if (quit_hook_) {
    // On a thread of its own, so that a hook that overruns its deadline is left behind.
    std::thread([self = shared_from_this(), hook = std::move(quit_hook_), deadline] {
      hook(ShellHandle(self), deadline);
      {
        std::lock_guard lock(self->quit_mutex_);
        self->hook_done_ = true;
      }
      self->quit_changed_.notify_all();
    }).detach();
    std::unique_lock lock(quit_mutex_);
    // A hook still running at the deadline is left behind while the process ends.
    quit_changed_.wait_until(lock, deadline, [&] { return hook_done_; });
  }

  if (!quit_ender_) exit_now();
  // If the ender returns false, this thread leaves the exit to the backend.
  if (!quit_ender_()) return;
  // A backend whose loop does not come back in time is not waited for.
  std::this_thread::sleep_until(deadline);
  exit_now();
}

namespace {

std::atomic<bool> quit_signalled{false};
int quit_pipe[2] = {-1, -1};
std::mutex quit_target_mutex;
std::weak_ptr<ShellCore> quit_target;

void on_quit_signal(int) {
  // Only async-signal-safe calls are made here. A second signal exits at once with status 0, and
  // the first only wakes the watcher thread through the pipe.
  if (quit_signalled.exchange(true)) _exit(0);
  char byte = 1;
  ssize_t written = write(quit_pipe[1], &byte, 1);
  (void)written;
}

}  // namespace

void watch_quit_signals(std::shared_ptr<ShellCore> core) {
  {
    std::lock_guard lock(quit_target_mutex);
    // A weak pointer, so the watcher never keeps a core alive. Each call replaces the target.
    quit_target = core;
  }
  // The pipe and the watcher are set up once; later calls only change the target.
  if (quit_pipe[0] >= 0) return;
  if (pipe2(quit_pipe, O_CLOEXEC) != 0)
    fatal(fmt::format("failed to watch for quit signals: {}", std::strerror(errno)));
  std::thread([] {
    char byte;
    // The read is retried when a signal interrupts it. The thread serves only the first signal;
    // the handler deals with any later one.
    while (read(quit_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    std::shared_ptr<ShellCore> target;
    {
      std::lock_guard lock(quit_target_mutex);
      target = quit_target.lock();
    }
    // If the target core is gone, there is nothing to sequence, so the process ends at once.
    if (!target) exit_now();
    target->request_quit();
  }).detach();
  struct sigaction action {};
  action.sa_handler = &on_quit_signal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART resumes system calls that the signal interrupts on other threads.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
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

Builder& Builder::quit_hook(QuitHook hook) {
  core_->set_quit_hook(std::move(hook));
  return *this;
}

Result<int, std::string> Builder::run(const AppContext& context, Backend& backend) {
  // The shell refuses to start unless the context configures a window named main.
  if (!context.window("main")) return err(std::string("no window \"main\" is configured"));
  core_->attach_sink(&backend);
  auto status = backend.run(core_, context);
  // Detaching after the backend returns makes later emits return false.
  core_->detach_sink();
  return status;
}

}  // namespace velmor::shell
