// Running an outside program: no shell, standard input from /dev/null,
// standard output and error captured whole, waited for without a time-out
// (another thread may end it through a ProcessInterrupt).
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace velmor::platform {

struct ProcessOutput {
  // The exit code; nullopt when the program was ended by a signal.
  std::optional<int> exit_code;
  std::string stdout_bytes;  // raw bytes, not yet decoded
  std::string stderr_bytes;
  bool success() const { return exit_code == 0; }
  // The captured bytes decoded as UTF-8, each invalid sequence replaced
  // with U+FFFD.
  std::string stdout_text() const;
  std::string stderr_text() const;
};

using EnvVars = std::vector<std::pair<std::string, std::string>>;

// Lets another thread end the programs that one caller runs. A program run
// with it gets a process group of its own; `interrupt` kills that group (the
// program and whatever it started) at once, and the run then fails with the
// reason once the program has been reaped. Every later run with it fails
// with the reason before anything is started. Safe from any thread.
class ProcessInterrupt {
 public:
  ProcessInterrupt() = default;
  ProcessInterrupt(const ProcessInterrupt&) = delete;
  ProcessInterrupt& operator=(const ProcessInterrupt&) = delete;

  // The first reason given is kept.
  void interrupt(std::string reason);
  // The reason, once interrupted.
  std::optional<std::string> reason() const;

 private:
  friend struct ProcessInterruptAccess;
  mutable std::mutex mutex_;
  int running_group_ = 0;  // the process group of the program running now; 0 when none
  std::optional<std::string> reason_;
  std::atomic<bool> interrupted_{false};
};

// Runs `program` (a bare name is looked up on PATH) with `args`, in the
// current working folder, with the current environment plus `extra_env`
// (which replaces variables of the same name). Fails with the system's
// error text when the program cannot be started or its output cannot be
// read (the program is then killed and reaped, never left blocked on a
// pipe), and with the interrupt's reason when `interrupt` ended it or had
// ended the caller's runs before.
Result<ProcessOutput, std::string> run_process(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const EnvVars& extra_env = {},
                                               ProcessInterrupt* interrupt = nullptr);

}  // namespace velmor::platform
