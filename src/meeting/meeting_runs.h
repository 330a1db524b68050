// The meeting processing runs under way, so that the program can end them
// when it quits: each run holds a ticket for as long as it works, and the
// ticket's interrupt ends the outside program the run is waiting for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace velmor::meeting {

class MeetingRuns : public std::enable_shared_from_this<MeetingRuns> {
 public:
  // One run's place among the runs under way, given up when the ticket is
  // destroyed. A default ticket belongs to no registry and is never
  // interrupted from outside.
  class Ticket {
   public:
    Ticket();
    Ticket(Ticket&&) noexcept = default;
    Ticket& operator=(Ticket&&) noexcept;
    ~Ticket();

    // What the run's outside programs run under.
    platform::ProcessInterrupt* interrupt() const { return interrupt_.get(); }

   private:
    friend class MeetingRuns;
    Ticket(std::shared_ptr<MeetingRuns> runs, std::shared_ptr<platform::ProcessInterrupt> i);
    void release();
    std::shared_ptr<MeetingRuns> runs_;
    std::shared_ptr<platform::ProcessInterrupt> interrupt_;
  };

  // Registers a run about to start. After interrupt_all it is interrupted
  // from the start, with the same reason.
  Ticket begin();
  // Interrupts every run under way, and every later one, with `reason`.
  void interrupt_all(std::string reason);
  // Waits until no run is under way, or until `deadline`; true when none is.
  bool wait_until_idle(std::chrono::steady_clock::time_point deadline);

 private:
  void end(const platform::ProcessInterrupt* run);

  std::mutex mutex_;
  std::condition_variable idle_;
  std::vector<std::shared_ptr<platform::ProcessInterrupt>> running_;
  std::optional<std::string> closing_reason_;
};

}  // namespace velmor::meeting
