/*
 * Keeps a registry of the runs under way as shared interrupts. begin lists one and hands it out
 * inside a Ticket; the ticket's destruction or move-assignment calls end, which unlists it and
 * wakes wait_until_idle once none remain. interrupt_all records a closing reason and interrupts
 * every listed run, and begin reads that reason so later runs start interrupted.
 */
#include "meeting/meeting_runs.h"

#include <algorithm>

namespace velmor::meeting {

MeetingRuns::Ticket::Ticket() : interrupt_(std::make_shared<platform::ProcessInterrupt>()) {}

MeetingRuns::Ticket::Ticket(std::shared_ptr<MeetingRuns> runs,
                            std::shared_ptr<platform::ProcessInterrupt> i)
    : runs_(std::move(runs)), interrupt_(std::move(i)) {}

MeetingRuns::Ticket& MeetingRuns::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    // The old run is ended before taking over. The moved-from ticket is left without a registry,
    // so its own destructor ends nothing.
    release();
    runs_ = std::move(other.runs_);
    interrupt_ = std::move(other.interrupt_);
  }
  return *this;
}

MeetingRuns::Ticket::~Ticket() { release(); }

void MeetingRuns::Ticket::release() {
  if (runs_) runs_->end(interrupt_.get());
  runs_.reset();
}

// The registry's lock and an interrupt's are never held together: the
// interrupts are called once the registry's lock is let go.
MeetingRuns::Ticket MeetingRuns::begin() {
  auto interrupt = std::make_shared<platform::ProcessInterrupt>();
  std::optional<std::string> reason;
  {
    std::lock_guard lock(mutex_);
    reason = closing_reason_;
    running_.push_back(interrupt);
  }
  if (reason) interrupt->interrupt(std::move(*reason));
  // shared_from_this needs the registry to be owned by a std::shared_ptr, and the ticket's
  // reference keeps the registry alive until the ticket is released.
  return Ticket(shared_from_this(), std::move(interrupt));
}

void MeetingRuns::interrupt_all(std::string reason) {
  std::vector<std::shared_ptr<platform::ProcessInterrupt>> runs;
  {
    std::lock_guard lock(mutex_);
    // Only the first reason is kept; later calls interrupt with that first reason, not their own.
    if (!closing_reason_) closing_reason_ = std::move(reason);
    reason = *closing_reason_;
    runs = running_;
  }
  for (const auto& run : runs) run->interrupt(reason);
}

bool MeetingRuns::wait_until_idle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [&] { return running_.empty(); });
}

void MeetingRuns::end(const platform::ProcessInterrupt* run) {
  std::lock_guard lock(mutex_);
  std::erase_if(running_, [&](const auto& r) { return r.get() == run; });
  if (running_.empty()) idle_.notify_all();
}

}  // namespace velmor::meeting
