#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// An unbounded first-in-first-out channel with any number of senders and one
// receiver. Sending never blocks. Once the receiver is gone a send fails and
// hands the message back; once every sender is gone and the queue is empty a
// receive reports the channel closed.
//
// A receiver that does not block in receive (an event loop) can ask to be
// told when messages arrive, so it need not poll: see Receiver::on_arrival.
namespace orlune {

namespace channel_detail {

template <typename T>
struct Shared {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
  // Shared so that a sender can call it outside the lock while the receiver
  // replaces or drops it.
  std::shared_ptr<const std::function<void()>> on_arrival;
};

}  // namespace channel_detail

template <typename T>
class Sender;
template <typename T>
class Receiver;
template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <typename T>
class Sender {
 public:
  Sender(const Sender& other) : shared_(other.shared_) { attach(); }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(const Sender& other) {
    if (this != &other) {
      detach();
      shared_ = other.shared_;
      attach();
    }
    return *this;
  }
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      detach();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~Sender() { detach(); }

  // Queues the message, or gives it back when the receiver is gone.
  std::expected<void, T> send(T message) const {
    std::shared_ptr<const std::function<void()>> on_arrival;
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->receiver_alive) return std::unexpected(std::move(message));
      // Only a message that finds the queue empty tells the receiver: what
      // follows it is taken by the same drain.
      if (shared_->queue.empty()) on_arrival = shared_->on_arrival;
      shared_->queue.push_back(std::move(message));
    }
    shared_->arrived.notify_one();
    if (on_arrival) (*on_arrival)();
    return {};
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();

  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {
    attach();
  }

  void attach() {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  void detach() {
    if (!shared_) return;
    {
      std::lock_guard lock(shared_->mutex);
      --shared_->senders;
    }
    shared_->arrived.notify_all();
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
 public:
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // Waits for the next message; nullopt once every sender is gone and the
  // queue is drained.
  std::optional<T> receive() {
    std::unique_lock lock(shared_->mutex);
    shared_->arrived.wait(lock, [&] { return !shared_->queue.empty() || shared_->senders == 0; });
    return pop_locked();
  }

  // The next message if one is queued, without waiting.
  std::optional<T> try_receive() {
    std::lock_guard lock(shared_->mutex);
    return pop_locked();
  }

  // Calls `notify` whenever a send finds the queue empty, on the sending
  // thread and outside the channel's lock, and once at once if messages are
  // already waiting. A burst of sends calls it once, so after each call the
  // receiver must drain the queue until try_receive reads empty. Replaces an
  // earlier function; the receiver's end drops it when it goes.
  void on_arrival(std::function<void()> notify) {
    auto installed = std::make_shared<const std::function<void()>>(std::move(notify));
    std::shared_ptr<const std::function<void()>> replaced;
    bool waiting = false;
    {
      std::lock_guard lock(shared_->mutex);
      replaced = std::exchange(shared_->on_arrival, installed);
      waiting = !shared_->queue.empty();
    }
    if (waiting) (*installed)();
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();

  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared)
      : shared_(std::move(shared)) {}

  std::optional<T> pop_locked() {
    if (shared_->queue.empty()) return std::nullopt;
    T message = std::move(shared_->queue.front());
    shared_->queue.pop_front();
    return message;
  }

  // Drops what is still queued so that its resources (and secrets) go now.
  void close() {
    if (!shared_) return;
    std::deque<T> dropped;
    std::shared_ptr<const std::function<void()>> on_arrival;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_alive = false;
      dropped.swap(shared_->queue);
      on_arrival.swap(shared_->on_arrival);
    }
    shared_.reset();
  }

  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto shared = std::make_shared<channel_detail::Shared<T>>();
  Receiver<T> receiver(shared);
  Sender<T> sender(std::move(shared));
  return {std::move(sender), std::move(receiver)};
}

}  // namespace orlune
