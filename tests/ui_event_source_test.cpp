// The main loop wakes for the worker's events, and only for them. These
// tests run a bare GLib main loop with no timer and no other source: when
// the wake-up fails, only the guard in the sending thread ends the wait.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "greetd/messages.hpp"
#include "ui/event_source.hpp"

namespace orlune {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// As the window watches the worker's events: the receiver's arrival hook
// wakes the watch.
sigc::connection watch_worker_events(greetd::EventReceiver& receiver,
                                     const sigc::slot<bool()>& drain) {
  ui::ArrivalWatch watch = ui::watch_arrivals(drain);
  receiver.on_arrival(std::move(watch.notify));
  return watch.connection;
}

// The drain a window would run: takes every queued event, counts its calls.
struct Drain {
  explicit Drain(greetd::EventReceiver& source) : receiver(&source) {}

  greetd::EventReceiver* receiver;
  std::vector<std::string> handled;
  int calls = 0;

  bool operator()() {
    ++calls;
    while (auto event = receiver->try_receive()) {
      handled.push_back(std::get<greetd::event::Info>(*event).text);
    }
    return true;
  }
};

// A thread that plays the worker. Once it has sent, it gives the main loop
// a generous while to handle the events; if that passes, it wakes the loop
// itself and marks the test failed, so a broken wake-up fails instead of
// hanging. The main thread never sleeps on a timer.
class Worker {
 public:
  Worker(
      greetd::EventSender sender, std::vector<std::string> texts,
      std::function<void()> before_sending = [] {})
      : thread_([this, sender = std::move(sender), texts = std::move(texts),
                 before_sending = std::move(before_sending)] {
          before_sending();
          for (const auto& text : texts) ASSERT_TRUE(sender.send(greetd::event::Info{text}));
          std::unique_lock lock(mutex_);
          if (!done_changed_.wait_for(lock, std::chrono::seconds(60), [&] { return done_; })) {
            gave_up_ = true;
            Glib::MainContext::get_default()->wakeup();
          }
        }) {}
  ~Worker() {
    finish();
    thread_.join();
  }

  bool gave_up() {
    std::lock_guard lock(mutex_);
    return gave_up_;
  }
  void finish() {
    std::lock_guard lock(mutex_);
    done_ = true;
    done_changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  bool gave_up_ = false;
  std::thread thread_;
};

// Tells another thread when the main loop has gone to sleep in its wait, so
// that a send can be made to find it asleep rather than about to look.
class SleepWatch {
 public:
  SleepWatch() : previous_(g_main_context_get_poll_func(nullptr)) {
    watching_ = this;
    g_main_context_set_poll_func(nullptr, &poll);
  }
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;
  ~SleepWatch() {
    g_main_context_set_poll_func(nullptr, previous_);
    watching_ = nullptr;
  }

  // Waits (at most a minute) until the main loop is in a wait without a
  // timeout. The send that follows may still land just before the poll
  // call itself; either way only the wake-up ends that wait.
  void wait_until_asleep() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return asleep_; });
  }

 private:
  static gint poll(GPollFD* fds, guint count, gint timeout) {
    if (timeout < 0) {
      std::lock_guard lock(watching_->mutex_);
      watching_->asleep_ = true;
      watching_->changed_.notify_all();
    }
    return watching_->previous_(fds, count, timeout);
  }

  static inline SleepWatch* watching_ = nullptr;
  GPollFunc previous_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool asleep_ = false;
};

// Runs the default main context, blocking in its wait, until `drain` has
// handled `count` events or the worker gave up.
void run_until_handled(const Drain& drain, std::size_t count, Worker& worker) {
  while (drain.handled.size() < count && !worker.gave_up()) {
    g_main_context_iteration(nullptr, TRUE);
  }
  worker.finish();
}

// Dispatches whatever is ready now, without waiting.
void run_ready_sources() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(EventSource, AnEventFromAnotherThreadRunsTheDrainOnTheMainLoop) {
  auto [sender, receiver] = make_channel<greetd::WorkerEvent>();
  Drain drain(receiver);
  const std::thread::id main_thread = std::this_thread::get_id();
  std::thread::id drained_on;
  sigc::connection watch = watch_worker_events(receiver, [&] {
    drained_on = std::this_thread::get_id();
    return drain();
  });

  SleepWatch sleep_watch;
  Worker worker(std::move(sender), {"from the worker"}, [&] { sleep_watch.wait_until_asleep(); });
  run_until_handled(drain, 1, worker);

  EXPECT_FALSE(worker.gave_up()) << "the main loop was not woken";
  EXPECT_THAT(drain.handled, ElementsAre("from the worker"));
  EXPECT_EQ(drained_on, main_thread);
  watch.disconnect();
}

TEST(EventSource, ABurstIsHandledOnceEachInOrder) {
  auto [sender, receiver] = make_channel<greetd::WorkerEvent>();
  Drain drain(receiver);
  sigc::connection watch = watch_worker_events(receiver, std::ref(drain));

  std::vector<std::string> texts;
  for (int i = 0; i < 500; ++i) texts.push_back(std::to_string(i));
  Worker worker(std::move(sender), texts);
  run_until_handled(drain, texts.size(), worker);
  run_ready_sources();

  EXPECT_FALSE(worker.gave_up()) << "the main loop was not woken";
  EXPECT_THAT(drain.handled, ElementsAreArray(texts));
  EXPECT_GE(drain.calls, 1);
  watch.disconnect();
}

TEST(EventSource, EventsSentTogetherWakeTheLoopOnce) {
  auto [sender, receiver] = make_channel<greetd::WorkerEvent>();
  Drain drain(receiver);
  sigc::connection watch = watch_worker_events(receiver, std::ref(drain));

  std::thread([sender = std::move(sender)] {
    for (const char* text : {"first", "second", "third"}) {
      ASSERT_TRUE(sender.send(greetd::event::Info{text}));
    }
  }).join();
  run_ready_sources();

  EXPECT_THAT(drain.handled, ElementsAre("first", "second", "third"));
  EXPECT_EQ(drain.calls, 1);
  // Nothing more arrives, so nothing more runs.
  run_ready_sources();
  EXPECT_EQ(drain.calls, 1);
  watch.disconnect();
}

// The worker's Ready is sent before the window exists.
TEST(EventSource, EventsQueuedBeforeTheWatchAreDrainedAtTheFirstIteration) {
  auto [sender, receiver] = make_channel<greetd::WorkerEvent>();
  ASSERT_TRUE(sender.send(greetd::event::Info{"early"}));
  Drain drain(receiver);
  sigc::connection watch = watch_worker_events(receiver, std::ref(drain));

  run_ready_sources();

  EXPECT_THAT(drain.handled, ElementsAre("early"));
  EXPECT_EQ(drain.calls, 1);
  watch.disconnect();
}

TEST(EventSource, NothingRunsWhileNothingArrives) {
  auto [sender, receiver] = make_channel<greetd::WorkerEvent>();
  Drain drain(receiver);
  sigc::connection watch = watch_worker_events(receiver, std::ref(drain));

  run_ready_sources();

  EXPECT_EQ(drain.calls, 0);
  watch.disconnect();
}

// The window goes first: a later send from the worker must not reach
// anything of it (the sanitizer builds check the memory).
TEST(EventSource, SendsAfterTheWatchOrTheReceiverIsGoneTouchNothing) {
  auto [sender, receiver] = make_channel<greetd::WorkerEvent>();
  auto drain = std::make_unique<Drain>(receiver);
  sigc::connection watch = watch_worker_events(receiver, std::ref(*drain));
  watch.disconnect();
  drain.reset();

  std::thread([&sender] { ASSERT_TRUE(sender.send(greetd::event::Info{"unwatched"})); }).join();
  run_ready_sources();

  { auto gone = std::move(receiver); }
  std::thread([&sender] {
    EXPECT_FALSE(sender.send(greetd::event::Info{"after the window"}).has_value());
  }).join();
  run_ready_sources();
}

}  // namespace
}  // namespace orlune
