#pragma once
// Chan<T>: a bounded, closable channel between threads.
//
// Send blocks while the channel is full; with capacity 0 a send completes only
// when a receiver is waiting to take the value. TrySend never blocks. Recv
// blocks until a value arrives and returns nullopt only once the channel is
// closed and drained; values sent before Close are still received. Sending on
// a closed channel fails (returns false) instead of aborting. The overloads
// taking a Sem also end when that signal (usually the exit signal) closes.
// Values come out in the order they went in.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

#include "base/sem.h"

namespace qv::base {

template <typename T>
class Chan {
 public:
  explicit Chan(std::size_t capacity) : capacity_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  // False when the channel is closed (the value is dropped).
  bool Send(T value) { return SendBlocking(std::move(value), nullptr); }
  // False when the channel is closed or `stop` closed before there was room.
  bool Send(T value, const Sem& stop) { return SendBlocking(std::move(value), &stop); }
  // False when the channel is full or closed.
  bool TrySend(T value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_ || !HasRoom()) return false;
    Push(std::move(value));
    return true;
  }

  std::optional<T> Recv() { return RecvUntil(nullptr, Sem::Clock::time_point::max()); }
  std::optional<T> Recv(const Sem& stop) { return RecvUntil(&stop, Sem::Clock::time_point::max()); }
  // nullopt when nothing arrived within `timeout` or the channel is closed
  // and drained.
  std::optional<T> RecvFor(std::chrono::nanoseconds timeout) {
    return RecvUntil(nullptr, Sem::DeadlineAfter(timeout));
  }
  std::optional<T> TryRecv() {
    std::lock_guard<std::mutex> lock(mu_);
    return PopLocked();
  }

  // Idempotent; wakes every blocked sender and receiver.
  void Close() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  bool IsClosed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return closed_;
  }
  std::size_t Size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return queue_.size();
  }

 private:
  // A waiting receiver lends its slot, so capacity 0 hands a value over only
  // to a receiver that is there to take it, and a receiver that gives up
  // after the hand-over still takes the value (it checks the queue first).
  bool HasRoom() const { return queue_.size() < capacity_ + waiting_receivers_; }

  void Push(T value) {
    queue_.push_back(std::move(value));
    cv_.notify_all();
  }

  std::optional<T> PopLocked() {
    if (queue_.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue_.front()));
    queue_.pop_front();
    cv_.notify_all();
    return value;
  }

  template <typename Pred>
  void WaitLocked(std::unique_lock<std::mutex>& lock, const Sem* stop,
                  Sem::Clock::time_point deadline, Pred done) {
    if (stop != nullptr) {
      stop->WaitUntil(lock, cv_, deadline, done);
    } else if (deadline == Sem::Clock::time_point::max()) {
      cv_.wait(lock, done);
    } else {
      cv_.wait_until(lock, deadline, done);
    }
  }

  bool SendBlocking(T value, const Sem* stop) {
    std::unique_lock<std::mutex> lock(mu_);
    WaitLocked(lock, stop, Sem::Clock::time_point::max(), [&] { return closed_ || HasRoom(); });
    if (closed_ || !HasRoom()) return false;
    Push(std::move(value));
    return true;
  }

  std::optional<T> RecvUntil(const Sem* stop, Sem::Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    if (queue_.empty() && !closed_) {
      ++waiting_receivers_;
      // A sender may be waiting for exactly this receiver (capacity 0).
      cv_.notify_all();
      WaitLocked(lock, stop, deadline, [&] { return closed_ || !queue_.empty(); });
      --waiting_receivers_;
    }
    return PopLocked();
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> queue_;
  std::size_t waiting_receivers_ = 0;
  bool closed_ = false;
};

}  // namespace qv::base
