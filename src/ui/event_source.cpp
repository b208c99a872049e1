#include "ui/event_source.hpp"

#include <atomic>
#include <memory>
#include <utility>

namespace orlune::ui {

namespace {

// What the worker's sends and the main loop share. It outlives whichever of
// the window and the channel goes first.
struct Arrivals {
  std::atomic<bool> pending{false};
  Glib::RefPtr<Glib::MainContext> context = Glib::MainContext::get_default();

  // On the sending thread: mark, then break the loop out of its wait (or
  // make its next wait return at once).
  void notify() {
    pending.store(true, std::memory_order_release);
    context->wakeup();
  }
};

// A source that is ready exactly while events are marked as pending. It has
// no descriptor and no timeout of its own: the main context's wake-up ends
// the loop's wait and the loop then asks this source again.
class ArrivalSource : public Glib::Source {
 public:
  static Glib::RefPtr<ArrivalSource> create(std::shared_ptr<Arrivals> arrivals) {
    return Glib::make_refptr_for_instance(new ArrivalSource(std::move(arrivals)));
  }

  sigc::connection connect(const sigc::slot<bool()>& slot) { return connect_generic(slot); }

 protected:
  explicit ArrivalSource(std::shared_ptr<Arrivals> arrivals) : arrivals_(std::move(arrivals)) {}

  bool prepare(int& timeout) override {
    timeout = -1;
    return check();
  }
  bool check() override { return arrivals_->pending.load(std::memory_order_acquire); }
  bool dispatch(sigc::slot_base* slot) override {
    // Cleared before the drain: an event that finds the queue empty after
    // the drain has looked marks it again.
    arrivals_->pending.store(false, std::memory_order_relaxed);
    return (*static_cast<sigc::slot<bool()>*>(slot))();
  }

 private:
  std::shared_ptr<Arrivals> arrivals_;
};

}  // namespace

ArrivalWatch watch_arrivals(const sigc::slot<bool()>& drain) {
  auto arrivals = std::make_shared<Arrivals>();
  auto source = ArrivalSource::create(arrivals);
  sigc::connection connection = source->connect(drain);
  source->attach(arrivals->context);
  return {connection, [arrivals] { arrivals->notify(); }};
}

}  // namespace orlune::ui
