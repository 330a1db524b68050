// The shell's core: typed state, the command path, the event queue and
// the set-up hook, without any window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_context.h"
#include "shell/shell.h"
#include "util/guarded.h"

namespace velmor::shell {
namespace {

struct Counter {
  int value = 0;
};

// Records what the core hands to a backend.
class RecordingSink : public EventSink {
 public:
  bool deliver_event(const std::string& name, const std::string& payload) override {
    events.emplace_back(name + " " + payload);
    return true;
  }
  std::vector<std::string> events;
};

// Two handles copied from one builder share each managed value, so the increment through `a` (41
// to 42) is what `b` reads back.
TEST(ShellState, ManagedValuesAreReachableFromEveryHandle) {
  Builder builder;
  // `manage` returns the builder, which allows chaining; the `Guarded<std::string>` is built from
  // "text", and `lock()` gives access to that string.
  builder.manage<Counter>(Counter{41}).manage<Guarded<std::string>>("text");
  ShellHandle a = builder.handle();
  ShellHandle b = a;
  a.state<Counter>().value += 1;
  EXPECT_EQ(b.state<Counter>().value, 42);
  EXPECT_EQ(*b.state<Guarded<std::string>>().lock(), "text");
}

// `EXPECT_EXIT` runs the block in a child process: registering one type twice must exit with code
// 101 and print exactly this line. The parentheses are escaped because the expected text is a
// regular expression.
TEST(ShellState, SecondValueOfOneTypeEndsTheProgram) {
  EXPECT_EXIT(
      {
        Builder builder;
        builder.manage<Guarded<Counter>>().manage<Guarded<Counter>>();
      },
      testing::ExitedWithCode(101),
      "^state for type 'velmor::Guarded<velmor::shell::\\(anonymous namespace\\)::Counter>' is "
      "already being managed\n$");
}

TEST(ShellState, MissingValueEndsTheProgram) {
  // Asking any handle for a type that no builder managed also ends the child with code 101.
  EXPECT_EXIT(Builder().handle().state<Counter>(), testing::ExitedWithCode(101), "is not managed");
}

// A handler that returns false counts as not knowing the command, so the core rejects it with the
// JSON string "Command <name> not found". A handler that returns true leaves the answer to its own
// `resolve`.
TEST(ShellInvoke, UnknownCommandIsRejectedWithItsName) {
  struct Case {
    bool handler_knows;
    std::string expected;
  };
  for (const Case& c :
       {Case{false, "err \"Command list_treee not found\""}, Case{true, "ok [1]"}}) {
    // Each case gets a fresh core, because the handler captures the case `c` by reference.
    ShellCore core;
    core.set_invoke_handler([&](InvokeRequest& request) {
      if (!c.handler_knows) return false;
      request.resolve("[1]");
      return true;
    });
    std::string answer;
    // The fields are given positionally: command, arguments, handle (null here), then the resolve
    // and the reject callbacks.
    InvokeRequest request{"list_treee", "{}", ShellHandle(nullptr),
                          [&](std::string r) { answer = "ok " + r; },
                          [&](std::string e) { answer = "err " + e; }};
    core.invoke(request);
    EXPECT_EQ(answer, c.expected);
  }
}

TEST(ShellInvoke, NoDispatcherRejectsEveryCommand) {
  ShellCore core;
  std::string error;
  // The quote in the name comes back escaped as `\"` inside the JSON error string. Arguments may
  // also be `nullopt`.
  InvokeRequest request{"a\"b", std::nullopt, ShellHandle(nullptr), [](std::string) {},
                        [&](std::string e) { error = e; }};
  core.invoke(request);
  EXPECT_EQ(error, R"("Command a\"b not found")");
}

// Posted commands run on one thread of their own, one at a time, in the
// order of posting; the thread that posts them never waits for one.
TEST(ShellCommands, RunOneAtATimeInOrderOnTheCommandThread) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> ran;
  std::set<std::thread::id> threads;
  // `running` counts handlers inside the critical section right now; `most_running` keeps the
  // highest count seen, which must stay 1.
  int running = 0, most_running = 0;
  bool slow_may_end = false, slow_was_released = false;
  size_t answers = 0;

  auto core = std::make_unique<ShellCore>();
  core->set_invoke_handler([&](InvokeRequest& request) {
    std::unique_lock lock(mutex);
    most_running = std::max(most_running, ++running);
    threads.insert(std::this_thread::get_id());
    if (request.cmd == "slow") {
      // Stands in for a long listing: it ends only once the poster has
      // gone on to do more, which it could not if posting waited for it.
      slow_was_released =
          changed.wait_for(lock, std::chrono::seconds(60), [&] { return slow_may_end; });
    }
    ran.push_back(request.cmd);
    --running;
    // Unlock before resolving: the resolve callback locks the same non-recursive mutex, and
    // resolving under the lock would deadlock.
    lock.unlock();
    request.resolve("null");
    return request.cmd != "unknown";
  });
  // Every posted command resolves through this callback, which counts the answer and wakes the
  // final wait.
  auto post = [&](std::string cmd) {
    core->post(InvokeRequest{std::move(cmd), "{}", ShellHandle(nullptr),
                             [&](std::string) {
                               std::lock_guard lock(mutex);
                               ++answers;
                               changed.notify_all();
                             },
                             [&](std::string) {}});
  };

  // "slow" goes first so it holds the command thread while the posters queue 150 more commands
  // behind it.
  post("slow");
  std::vector<std::string> expected = {"slow"};
  // Posters on several threads: each one's commands keep their order.
  std::vector<std::thread> posters;
  // Holding `post_mutex` makes appending to `expected` and posting one step, so `expected` is
  // exactly the posting order across the three threads.
  std::mutex post_mutex;
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::lock_guard lock(post_mutex);
        std::string cmd = "c" + std::to_string(t) + "-" + std::to_string(i);
        expected.push_back(cmd);
        post(cmd);
      }
    });
  }
  // These joins come before `slow_may_end` is set. If posting waited for "slow", the joins would
  // stall until its 60 s wait ran out, and `slow_was_released` would be false.
  for (auto& poster : posters) poster.join();
  {
    std::lock_guard lock(mutex);
    slow_may_end = true;
  }
  changed.notify_all();
  {
    std::unique_lock lock(mutex);
    // Waits for all 151 answers: "slow" plus 3 × 50 posted commands.
    changed.wait(lock, [&] { return answers == expected.size(); });
  }
  EXPECT_TRUE(slow_was_released) << "posting waited for the slow command";
  EXPECT_EQ(ran, expected);
  EXPECT_EQ(most_running, 1);
  ASSERT_EQ(threads.size(), 1u);
  // The single thread seen is not the test thread, so commands run off the poster's thread.
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());

  // Dropping the core runs what is still queued before its thread ends.
  slow_may_end = false;
  // Queues "slow" and then "last". `reset()` below must drain both, and it can only finish once
  // `release` opens the gate.
  post("slow");
  post("last");
  std::thread release([&] {
    std::lock_guard lock(mutex);
    slow_may_end = true;
    changed.notify_all();
  });
  core.reset();
  release.join();
  // "last" being the final entry shows the queue was drained before the thread ended.
  EXPECT_EQ(ran.back(), "last");
}

// A preparer reads the call on the command thread, just before it runs and
// after the calls posted before it; one that answered the call itself keeps
// the command from running.
TEST(ShellCommands, APreparerRunsOnTheCommandThreadInTheCallsOrder) {
  std::mutex mutex;
  std::vector<std::string> seen;
  std::set<std::thread::id> threads;
  std::promise<void> done;
  auto core = std::make_unique<ShellCore>();
  core->set_invoke_handler([&](InvokeRequest& request) {
    {
      std::lock_guard lock(mutex);
      seen.push_back("run " + request.cmd);
    }
    request.resolve("null");
    return true;
  });
  // The preparer is the second argument to `post`; `{}` passes none.
  auto post = [&](std::string cmd, InvokePreparer prepare) {
    core->post(
        InvokeRequest{std::move(cmd), std::nullopt, ShellHandle(nullptr), [&](std::string) {},
                      [&](std::string e) {
                        std::lock_guard lock(mutex);
                        seen.push_back("rejected " + e);
                      }},
        std::move(prepare));
  };
  // Builds a preparer that records its thread and "read <name>". For a call it renames the command
  // and returns true; otherwise it rejects with a JSON string and returns false.
  auto reading = [&](std::string name, bool is_call) {
    return [&, name, is_call](InvokeRequest& request) {
      {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
        seen.push_back("read " + name);
      }
      if (!is_call) {
        request.reject("\"no call\"");
        return false;
      }
      // Renaming is how the empty command "" becomes "b", so the handler logs "run b".
      request.cmd = name;
      return true;
    };
  };
  post("a", {});
  // Expected trace: run a, read b, run b, read c, rejected "no call", run d, run last. "c" is
  // never run because its preparer answered it.
  post("", reading("b", true));
  post("", reading("c", false));
  post("d", {});
  // Commands run in posting order, so once "last" resolves, every earlier entry is already in
  // `seen`.
  core->post(InvokeRequest{"last", "{}", ShellHandle(nullptr),
                           [&](std::string) { done.set_value(); }, [](std::string) {}});
  done.get_future().wait();
  core.reset();
  std::lock_guard lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"run a", "read b", "run b", "read c",
                                            "rejected \"no call\"", "run d", "run last"}));
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

TEST(ShellCommands, TheLastHandleMayBeDroppedByACommand) {
  auto core = std::make_shared<ShellCore>();
  std::promise<void> answered;
  core->set_invoke_handler([&](InvokeRequest& request) {
    request.resolve("null");
    return true;
  });
  // The request holds a handle to the core. After `core.reset()` that handle is the only owner, so
  // the core is released on the command thread once the request is done.
  core->post(InvokeRequest{"x", "{}", ShellHandle(core), [&](std::string) { answered.set_value(); },
                           [](std::string) {}});
  std::weak_ptr<ShellCore> watch = core;
  core.reset();  // the queued request now holds the only handle
  answered.get_future().wait();
  while (!watch.expired()) std::this_thread::yield();
}

TEST(ShellEvents, QueuedUntilThePageHasLoadedThenInOrder) {
  ShellCore core;
  // `emit` reports false while no sink is attached.
  EXPECT_FALSE(core.emit("early", "1")) << "no backend yet";
  RecordingSink sink;
  core.attach_sink(&sink);
  // With a sink but no loaded page, `emit` returns true and queues the event instead of delivering
  // it.
  EXPECT_TRUE(core.emit("a", "1"));
  EXPECT_TRUE(core.emit("b", "[\"x\"]"));
  EXPECT_TRUE(sink.events.empty());
  // Loading the page flushes the queue in order, and later emits go straight through.
  core.page_loaded();
  EXPECT_TRUE(core.emit("c", "null"));
  EXPECT_EQ(sink.events, (std::vector<std::string>{"a 1", "b [\"x\"]", "c null"}));

  // A reload holds events back again until it has finished.
  core.page_unloaded();
  EXPECT_TRUE(core.emit("d", "2"));
  EXPECT_EQ(sink.events.size(), 3u);
  core.page_loaded();
  EXPECT_EQ(sink.events.back(), "d 2");
  core.detach_sink();
  // After `detach_sink`, `emit` reports false again.
  EXPECT_FALSE(core.emit("late", "3"));
}

TEST(ShellEvents, EmitFromManyThreadsLosesNothing) {
  ShellCore core;
  RecordingSink sink;
  core.attach_sink(&sink);
  // A shared pointer with a no-op deleter lets a handle point at this stack core without owning
  // it; the core outlives the handle.
  ShellHandle handle(std::shared_ptr<ShellCore>(&core, [](ShellCore*) {}));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) handle.emit("tick", "{}");
    });
  // The page loads while the four threads emit, so queued and direct deliveries overlap. Either
  // way, all 4 × 100 = 400 events must arrive.
  core.page_loaded();
  for (auto& t : threads) t.join();
  EXPECT_EQ(sink.events.size(), 400u);
}

TEST(ShellSetup, HookRunsOnce) {
  ShellCore core;
  int runs = 0;
  core.set_setup_hook([&](ShellHandle) { ++runs; });
  ShellHandle handle(std::shared_ptr<ShellCore>(&core, [](ShellCore*) {}));
  // The second `run_setup` must be ignored; only the first runs the hook.
  core.run_setup(handle);
  core.run_setup(handle);
  EXPECT_EQ(runs, 1);
}

// The quit sequence, with its limits shortened: what happened, in order, and when.
class QuitRecord : public EventSink {
 public:
  using Clock = std::chrono::steady_clock;
  // `page_answers` decides whether the record answers the quit event as the page would.
  explicit QuitRecord(bool page_answers) : page_answers_(page_answers) {}

  // Every event is noted. When the page answers, a detached thread waits 50 ms and then invokes
  // `QUIT_FLUSHED_COMMAND` directly. The copied pointer `c` keeps the core alive for that thread.
  bool deliver_event(const std::string& name, const std::string&) override {
    note("event " + name);
    if (page_answers_ && core)
      std::thread([c = core] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        InvokeRequest answer{QUIT_FLUSHED_COMMAND, "{}", ShellHandle(c), [](std::string) {},
                             [](std::string) {}};
        c->invoke(answer);
      }).detach();
    return true;
  }
  // Times are relative to `start`. Each note wakes `wait_end`.
  void note(std::string what) {
    std::lock_guard lock(mutex);
    steps.emplace_back(std::move(what), Clock::now() - start);
    changed.notify_all();
  }
  // Waits for the sequence to reach its end (at most `limit`).
  bool wait_end(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit,
                            [&] { return !steps.empty() && steps.back().first == "end"; });
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& [name, at] : steps) out.push_back(name);
    return out;
  }
  // The first time a step was noted, or `duration::max()` when it never was, so an `EXPECT_LT` on
  // a missing step fails.
  Clock::duration at(const std::string& name) {
    std::lock_guard lock(mutex);
    for (auto& [n, t] : steps)
      if (n == name) return t;
    return Clock::duration::max();
  }

  std::shared_ptr<ShellCore> core;
  Clock::time_point start = Clock::now();
  // Filled in by the quit hook with the deadline the core gives it.
  Clock::time_point deadline;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, Clock::duration>> steps;

 private:
  bool page_answers_;
};

std::shared_ptr<QuitRecord> quit_setup(bool page_flush, bool page_answers, QuitLimits limits,
                                       std::chrono::milliseconds hook_time = {}) {
  auto record = std::make_shared<QuitRecord>(page_answers);
  record->core = std::make_shared<ShellCore>();
  ShellCore& core = *record->core;
  core.set_quit_limits(limits);
  core.set_page_flush(page_flush);
  core.attach_sink(record.get());
  // The page counts as loaded from the start, so the quit event reaches the record without being
  // queued.
  core.page_loaded();
  // Weak, so that a hook left behind does not keep the record, nor the record its core.
  std::weak_ptr<QuitRecord> weak = record;
  core.set_quit_hook(
      [weak, hook_time](ShellHandle, std::chrono::steady_clock::time_point deadline) {
        if (auto r = weak.lock()) {
          r->deadline = deadline;
          r->note("hook");
        }
        std::this_thread::sleep_for(hook_time);
        if (auto r = weak.lock()) r->note("hook done");
      });
  // The ender only notes "end"; it returns false in every test here.
  core.set_quit_ender([weak] {
    if (auto r = weak.lock()) r->note("end");
    return false;
  });
  return record;
}

TEST(ShellQuit, ThePageFlushesThenTheHookRunsThenTheProgramEnds) {
  using namespace std::chrono_literals;
  // Per the expectations below, the hook's deadline falls at the first limit after quitting starts
  // (hence at least 1900 ms of 2000).
  auto record = quit_setup(true, true, QuitLimits{2000ms, 500ms});
  record->start = std::chrono::steady_clock::now();
  record->core->request_quit();
  record->core->request_quit();  // a second close request changes nothing
  ASSERT_TRUE(record->wait_end(3s));
  EXPECT_EQ(record->names(),
            (std::vector<std::string>{"event quit-requested", "hook", "hook done", "end"}));
  EXPECT_TRUE(record->core->quitting());
  // The hook came once the page answered, not at the page's limit, and had the rest of the time.
  EXPECT_LT(record->at("hook"), 1000ms);
  EXPECT_GE(record->deadline - record->start, 1900ms);
}

TEST(ShellQuit, ASilentPageStillLeavesTheHookItsShare) {
  using namespace std::chrono_literals;
  auto record = quit_setup(true, false, QuitLimits{1000ms, 400ms});
  record->start = std::chrono::steady_clock::now();
  record->core->request_quit();
  ASSERT_TRUE(record->wait_end(2s));
  // A silent page is waited on until the first limit minus the second, 1000 − 400 = 600 ms, hence
  // the 550–800 ms window.
  EXPECT_GE(record->at("hook"), 550ms);
  EXPECT_LT(record->at("hook"), 800ms);
  EXPECT_LE(record->deadline - record->start, 1000ms + 50ms);
}

TEST(ShellQuit, AHookPastItsDeadlineIsLeftBehindAndNoPageMeansNoFlush) {
  using namespace std::chrono_literals;
  // The hook sleeps 5 s against a 600 ms limit. With page flush off, no event is sent, and the end
  // comes at the limit while the hook is still asleep.
  auto record = quit_setup(false, false, QuitLimits{600ms, 400ms}, 5s);
  record->start = std::chrono::steady_clock::now();
  record->core->request_quit();
  ASSERT_TRUE(record->wait_end(2s));
  EXPECT_EQ(record->names(), (std::vector<std::string>{"hook", "end"}));
  EXPECT_GE(record->at("end"), 550ms);
  EXPECT_LT(record->at("end"), 1000ms);
}

TEST(ShellQuit, WithoutAHookTheEndComesOnceThePageHasAnswered) {
  using namespace std::chrono_literals;
  auto record = quit_setup(true, true, QuitLimits{5000ms, 1000ms});
  // Clearing the hook makes the end follow the page's answer at about 50 ms instead of the 5000 ms
  // limit.
  record->core->set_quit_hook(nullptr);
  record->start = std::chrono::steady_clock::now();
  record->core->request_quit();
  ASSERT_TRUE(record->wait_end(6s));
  EXPECT_EQ(record->names(), (std::vector<std::string>{"event quit-requested", "end"}));
  EXPECT_LT(record->at("end"), 1000ms);
}

TEST(AppContextTest, OneMainWindowAndOnlyWebMailAndPhoneLinks) {
  // These values come from the generated application context.
  AppContext ctx = generated_context();
  EXPECT_EQ(ctx.identity.product_name, "velmor-local");
  EXPECT_EQ(ctx.identity.version, "0.1.0");
  EXPECT_EQ(ctx.identity.identifier, "com.ambertide.velmorlocal");
  ASSERT_EQ(ctx.windows.size(), 1u);
  const WindowConfig* main = ctx.window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "velmor-local");
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->width, 800);
  EXPECT_EQ(main->height, 600);
  EXPECT_TRUE(main->resizable && main->decorations && main->visible && main->focus);
  EXPECT_FALSE(main->maximized || main->fullscreen || main->always_on_top);

  ASSERT_NE(ctx.default_icon, nullptr);
  // The default icon is held as 1024 bytes.
  EXPECT_EQ(ctx.default_icon->size(), 1024u);

  struct Case {
    const char* window;
    const char* url;
    bool allowed;
  };
  // Only http, https, mailto and tel links pass for "main". "httpx" shows that a matching prefix
  // is not enough, and the window "other" is granted nothing.
  for (const Case& c :
       {Case{"main", "https://example.com/a?b", true}, Case{"main", "http://x", true},
        Case{"main", "mailto:a@b.c", true}, Case{"main", "tel:+5511999", true},
        Case{"main", "file:///etc/passwd", false}, Case{"main", "javascript:alert(1)", false},
        Case{"main", "ftp://x", false}, Case{"main", "httpx://x", false},
        Case{"other", "https://example.com", false}}) {
    EXPECT_EQ(ctx.permits(c.window, OPEN_URL, std::string_view(c.url)), c.allowed)
        << c.window << " " << c.url;
  }
  // The two-argument `permits` checks a facility with no URL.
  EXPECT_FALSE(ctx.permits("main", "window:set-title")) << "no other facility is granted";
}

}  // namespace
}  // namespace velmor::shell
