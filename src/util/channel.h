// A queue between threads: any number of senders, one receiver.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace velmor {

// An unbounded first-in first-out queue with any number of senders and one
// receiver. The receiver learns when the last sender is gone.
template <class T>
class Channel {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    size_t senders = 0;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> s) : s_(std::move(s)) { add(); }
    Sender(const Sender& other) : s_(other.s_) { add(); }
    Sender(Sender&& other) noexcept : s_(std::move(other.s_)) {}
    Sender& operator=(const Sender&) = delete;
    Sender& operator=(Sender&&) = delete;
    ~Sender() {
      if (!s_) return;
      std::lock_guard lock(s_->mutex);
      if (--s_->senders == 0) s_->ready.notify_all();
    }
    void send(T item) const {
      std::lock_guard lock(s_->mutex);
      s_->items.push_back(std::move(item));
      s_->ready.notify_one();
    }

   private:
    void add() {
      std::lock_guard lock(s_->mutex);
      ++s_->senders;
    }
    std::shared_ptr<Shared> s_;
  };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    // Waits for the next item; nullopt once the queue is empty and no
    // sender is left.
    std::optional<T> recv() {
      std::unique_lock lock(s_->mutex);
      s_->ready.wait(lock, [&] { return !s_->items.empty() || s_->senders == 0; });
      if (s_->items.empty()) return std::nullopt;
      T item = std::move(s_->items.front());
      s_->items.pop_front();
      return item;
    }
    // Like recv, giving up after `timeout` (nullopt then too).
    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout) {
      std::unique_lock lock(s_->mutex);
      s_->ready.wait_for(lock, timeout, [&] { return !s_->items.empty() || s_->senders == 0; });
      if (s_->items.empty()) return std::nullopt;
      T item = std::move(s_->items.front());
      s_->items.pop_front();
      return item;
    }

   private:
    std::shared_ptr<Shared> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto shared = std::make_shared<Shared>();
    return {Sender(shared), Receiver(shared)};
  }
};

}  // namespace velmor
