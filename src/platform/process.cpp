#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "util/os_error.h"
#include "util/text.h"

extern char** environ;

namespace velmor::platform {
namespace {

// Closes what it holds on every path.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

std::vector<std::string> child_environment(const EnvVars& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : extra) {
      if (entry.size() > name.size() && entry.substr(0, name.size()) == name &&
          entry[name.size()] == '=') {
        replaced = true;
        break;
      }
    }
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

// Reads both pipes until both reach end of file; poll keeps a child that
// fills one pipe from blocking while we wait on the other. With `stop`, the
// pipes are looked at again every 100 ms and left once it is set: a program
// killed with its group closes them at once, but something it started in
// another group could hold them open. Fails with the system's text when
// poll or a read fails; the program may then be blocked on a full pipe.
Result<Ok, std::string> drain(int out_fd, int err_fd, std::string& out, std::string& err_out,
                              const std::atomic<bool>* stop) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err_out};
  char buf[65536];
  int open_count = 2;
  while (open_count > 0) {
    if (stop && stop->load()) return Ok{};
    int n = ::poll(fds, 2, stop ? 100 : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open_count;
      } else if (errno != EINTR && errno != EAGAIN) {
        return err(errno_text(errno));
      }
    }
  }
  return Ok{};
}

struct SpawnAttributes {
  posix_spawnattr_t attr;
  SpawnAttributes() { posix_spawnattr_init(&attr); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
};

}  // namespace

// What run_process does with an interrupt: the program is started and
// forgotten under its lock, so `interrupt` never misses a program nor kills
// a process group that is no longer this program's.
struct ProcessInterruptAccess {
  static std::unique_lock<std::mutex> lock(ProcessInterrupt& i) {
    return std::unique_lock(i.mutex_);
  }
  static const std::optional<std::string>& reason(ProcessInterrupt& i) { return i.reason_; }
  static void set_running(ProcessInterrupt& i, pid_t group) { i.running_group_ = group; }
  static const std::atomic<bool>* flag(ProcessInterrupt* i) {
    return i ? &i->interrupted_ : nullptr;
  }
};

void ProcessInterrupt::interrupt(std::string reason) {
  std::lock_guard lock(mutex_);
  if (!reason_) reason_ = std::move(reason);
  interrupted_ = true;
  // The group leader is not reaped before the group is forgotten, so its id
  // cannot belong to anyone else here.
  if (running_group_ > 0) ::kill(-running_group_, SIGKILL);
}

std::optional<std::string> ProcessInterrupt::reason() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

std::string ProcessOutput::stdout_text() const { return sanitize_utf8(stdout_bytes); }
std::string ProcessOutput::stderr_text() const { return sanitize_utf8(stderr_bytes); }

Result<ProcessOutput, std::string> run_process(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const EnvVars& extra_env,
                                               ProcessInterrupt* interrupt) {
  using Access = ProcessInterruptAccess;
  int out_pipe[2], err_pipe[2];
  // Close-on-exec, so that children started by other threads never hold
  // our pipe ends open.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return err(errno_text(errno));
  Fd out_read{out_pipe[0]}, out_write{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return err(errno_text(errno));
  Fd err_read{err_pipe[0]}, err_write{err_pipe[1]};

  SpawnActions fa;
  posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa.actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&fa.actions, err_write.fd, 2);
  SpawnAttributes sa;
  if (interrupt) {
    // A group of its own (its id is the program's), so that what the
    // program starts is ended with it.
    posix_spawnattr_setflags(&sa.attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&sa.attr, 0);
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env_strings = child_environment(extra_env);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  {
    std::unique_lock<std::mutex> held;
    if (interrupt) {
      held = Access::lock(*interrupt);
      if (const auto& reason = Access::reason(*interrupt)) return err(*reason);
    }
    // posix_spawnp searches PATH only for names without a "/"; glibc reports
    // a failed exec as the call's error.
    int rc = ::posix_spawnp(&pid, program.c_str(), &fa.actions, &sa.attr, argv.data(), envp.data());
    if (rc != 0) return err(errno_text(rc));
    if (interrupt) Access::set_running(*interrupt, pid);
  }
  out_write.reset();
  err_write.reset();

  ProcessOutput output;
  auto drained = drain(out_read.fd, err_read.fd, output.stdout_bytes, output.stderr_bytes,
                       Access::flag(interrupt));
  if (!drained) {
    // Nothing reads the pipes any more, so the program is ended rather than
    // waited for while it blocks on one; with a group of its own, all of it.
    // It is not reaped yet, so its id is still its own.
    ::kill(interrupt ? -pid : pid, SIGKILL);
    out_read.reset();
    err_read.reset();
  }

  // Waited for without reaping first: until the group is forgotten, its id
  // must stay the program's.
  siginfo_t info{};
  while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) break;
  }
  std::optional<std::string> interrupted;
  if (interrupt) {
    auto held = Access::lock(*interrupt);
    Access::set_running(*interrupt, 0);
    interrupted = Access::reason(*interrupt);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return err(errno_text(errno));
  }
  if (interrupted) return err(std::move(*interrupted));
  if (!drained) return err(std::move(drained).error());
  if (WIFEXITED(status)) output.exit_code = WEXITSTATUS(status);
  return output;
}

}  // namespace velmor::platform
