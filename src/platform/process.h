// Running an outside program: no shell, standard input from /dev/null,
// standard output and error captured whole, waited for without a time-out.
#pragma once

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

// Runs `program` (a bare name is looked up on PATH) with `args`, in the
// current working folder, with the current environment plus `extra_env`
// (which replaces variables of the same name). Fails with the system's
// error text when the program cannot be started.
Result<ProcessOutput, std::string> run_process(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const EnvVars& extra_env = {});

}  // namespace velmor::platform
