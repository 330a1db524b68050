// The process runner when reading a program's output fails. The program,
// its pipes and their filling are real; only poll is made to fail, since no
// real run can be made to fail it on cue. This binary links with
// --wrap=poll, so the runner's calls come here first.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {
// Set, poll fails with ENOMEM (the kernel found no memory for its table)
// once this file exists.
std::atomic<const fs::path*> fail_poll_after{nullptr};
}  // namespace

extern "C" int __real_poll(pollfd* fds, nfds_t count, int timeout);
extern "C" int __wrap_poll(pollfd* fds, nfds_t count, int timeout) {
  std::error_code ec;
  if (const fs::path* file = fail_poll_after.load(); file && fs::exists(*file, ec)) {
    errno = ENOMEM;
    return -1;
  }
  return __real_poll(fds, count, timeout);
}

namespace velmor::platform {
namespace {

// The program writes without end, so once its output is no longer read it
// blocks on the full pipe: the failure is returned, and the program is
// killed and reaped rather than waited for, with and without a group of
// its own.
TEST(ProcessFailure, AFailedPollIsReturnedAndTheBlockedProgramEnded) {
  for (bool grouped : {false, true}) {
    SCOPED_TRACE(grouped ? "with an interrupt" : "without an interrupt");
    test::TempDir dir;
    const fs::path pid_file = dir / "pid";
    const std::string script = "echo $$ > " + pid_file.string() + ".part; mv " + pid_file.string() +
                               ".part " + pid_file.string() + "; exec yes";
    ProcessInterrupt interrupt;
    fail_poll_after = &pid_file;
    auto run = std::async(std::launch::async, [&] {
      return run_process("sh", {"-c", script}, {}, grouped ? &interrupt : nullptr);
    });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "run_process still waits for a program blocked on its output";
      ::kill(std::stoi(test::read_file(pid_file)), SIGKILL);
    }
    auto result = run.get();
    fail_poll_after = nullptr;
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), std::generic_category().message(ENOMEM));
    const std::string pid = test::read_file(pid_file);
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(fs::exists(fs::path("/proc") / std::to_string(std::stoi(pid))));
  }
}

}  // namespace
}  // namespace velmor::platform
