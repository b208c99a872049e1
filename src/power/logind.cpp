/*
 * Talks to logind over the system bus from the GLib main loop, without blocking on its replies: it
 * requests a power action, asks about all the power actions, and tells when the machine wakes. The
 * two kinds of request each run as an Exchange on a private connection: start_exchange arms the
 * time limit and connects, call_manager sends the calls, and finish settles the outcome once.
 * Shared references held by the pending callbacks keep that state alive until the last of them has
 * run. ResumeWatch instead stays connected and subscribed for as long as it lives. The state
 * carries no lock, so the callbacks must not run in parallel.
 */
#include "power/logind.hpp"

#include <gio/gio.h>

#include <optional>
#include <string>
#include <utility>

#include "support/glib_error.hpp"
#include "support/log.hpp"

namespace orlune::power {

namespace {

constexpr std::string_view kTarget = "orlune_greeter::power";
constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// Why an exchange ended without success; finish takes an absent Failure as success.
struct Failure {
  std::string text;
  // The time limit ended it, rather than an answer.
  bool timed_out = false;
};

// One exchange with logind: the connection, its calls and the time limit
// race; whichever ends it first reports, and the others find it over.
struct Exchange;
using ExchangeRef = std::shared_ptr<Exchange>;

struct Exchange {
  std::function<void(const ExchangeRef&)> connected;
  std::function<void(std::optional<Failure>)> ended;
  std::chrono::milliseconds limit{};
  // Shared by the handshake and the calls, so one cancel in finish stops them all.
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* connection = nullptr;
  // Zero when no time limit is armed, which tells finish that there is no source to remove.
  guint timer = 0;
  bool over = false;

  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  // Runs once the timer and the pending callbacks have dropped their references, so no call is
  // still using the connection. The close is asynchronous and its result is ignored.
  ~Exchange() {
    if (connection != nullptr) {
      // A private connection, closed here: the shared system-bus singleton
      // would outlive the exchange and keep a socket open for nothing.
      g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_object_unref(cancellable);
  }
};

// Each pending callback owns a reference of its own.
gpointer hold(const ExchangeRef& exchange) { return new ExchangeRef(exchange); }
// Undoes one hold: the reference moves to the caller and its heap copy is freed, so it must run
// once per hold. The timer's copy does not come through here; its destroy function deletes it.
ExchangeRef release(gpointer data) {
  auto* held = static_cast<ExchangeRef*>(data);
  ExchangeRef exchange = std::move(*held);
  delete held;
  return exchange;
}

// The one way an exchange ends. The first caller wins and later ones return at once, for instance
// a handshake that comes back cancelled after the time limit. `over` is set before anything else,
// so that whatever the steps below set off already finds the exchange ended.
void finish(const ExchangeRef& exchange, std::optional<Failure> failure) {
  if (exchange->over) return;
  exchange->over = true;
  if (exchange->timer != 0) {
    // Removing the source also runs its destroy function, which drops the timer's reference. The
    // caller's own reference keeps the exchange alive meanwhile.
    g_source_remove(exchange->timer);
    exchange->timer = 0;
  }
  // Whatever still runs (a handshake, a call) is of no use any more.
  g_cancellable_cancel(exchange->cancellable);
  exchange->connected = nullptr;
  // Moved out before the call, so that the callback and what it captured are freed when this
  // function returns, not when the last pending callback lets go of the exchange.
  auto ended = std::move(exchange->ended);
  exchange->ended = nullptr;
  if (ended) ended(std::move(failure));
}

void on_connected(GObject*, GAsyncResult* result, gpointer data) {
  ExchangeRef exchange = release(data);
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
  if (connection == nullptr) {
    finish(exchange, Failure{take_error_text(error, "unknown error")});
    return;
  }
  // Stored even when the exchange is already over: the destructor is what closes and releases the
  // connection.
  exchange->connection = connection;
  if (!exchange->over && exchange->connected) exchange->connected(exchange);
}

gboolean on_time_limit(gpointer data) {
  const ExchangeRef& exchange = *static_cast<ExchangeRef*>(data);
  // Returning G_SOURCE_REMOVE takes the source away, so finish must not find an id here and remove
  // it as well.
  exchange->timer = 0;
  // The seconds are cut, not rounded: a limit of 2500 ms reads "no answer within 2 s".
  finish(
      exchange,
      Failure{"no answer within " + std::to_string(exchange->limit.count() / 1000) + " s", true});
  return G_SOURCE_REMOVE;
}

// `limit` covers the handshake and the calls together, not each step. Without a bus address
// `ended` runs before this function returns, so callers must be ready for it at once.
void start_exchange(std::chrono::milliseconds limit,
                    std::function<void(const ExchangeRef&)> connected,
                    std::function<void(std::optional<Failure>)> ended) {
  auto exchange = std::make_shared<Exchange>();
  exchange->connected = std::move(connected);
  exchange->ended = std::move(ended);
  exchange->limit = limit;
  // The system bus address: DBUS_SYSTEM_BUS_ADDRESS, else the well-known
  // socket. Only the environment is read here; nothing waits.
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (address == nullptr) {
    finish(exchange, Failure{take_error_text(error, "unknown error")});
    return;
  }
  exchange->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(limit.count()), on_time_limit, hold(exchange),
      [](gpointer data) { delete static_cast<ExchangeRef*>(data); });
  // The client flag picks this side's role in the handshake; the message bus flag makes GLib
  // introduce itself to the bus, without which the bus would not pass calls on to logind.
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, exchange->cancellable, on_connected, hold(exchange));
  g_free(address);
}

// One call of the exchange and what is done with its reply: the reply
// (null on failure) and why it failed.
struct PendingCall {
  ExchangeRef exchange;
  std::function<void(GVariant* reply, const std::string& failure)> replied;
};

// Runs for a cancelled call too, which is how its PendingCall gets freed. Once the exchange is
// over the reply is dropped unread. `replied` only borrows the reply, which is released right
// after it.
void on_called(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  const std::string failure = reply != nullptr ? "" : take_error_text(error, "unknown error");
  if (!call->exchange->over) call->replied(reply, failure);
  if (reply != nullptr) g_variant_unref(reply);
}

void call_manager(const ExchangeRef& exchange, std::string_view method, GVariant* parameters,
                  std::function<void(GVariant*, const std::string&)> replied) {
  // The exchange's own limit ends it first; the call's is only a backstop.
  const auto backstop = exchange->limit + std::chrono::seconds(1);
  g_dbus_connection_call(exchange->connection, kLogindName, kLogindPath, kManager,
                         std::string(method).c_str(), parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                         static_cast<int>(backstop.count()), exchange->cancellable, on_called,
                         new PendingCall{exchange, std::move(replied)});
}

}  // namespace

// `finished` runs whether logind accepted the action or not; a failure shows only in the log. It
// may be empty.
void run_logind_action(PowerAction action, std::function<void()> finished) {
  start_exchange(
      kPowerActionLimit,
      [action](const ExchangeRef& exchange) {
        // `true` is logind's "interactive" flag.
        call_manager(exchange, logind_method(action), g_variant_new("(b)", TRUE),
                     [exchange](GVariant* reply, const std::string& failure) {
                       finish(exchange, reply != nullptr
                                            ? std::nullopt
                                            : std::optional<Failure>(Failure{failure}));
                     });
      },
      [finished = std::move(finished)](std::optional<Failure> failure) {
        if (failure) {
          log::warn(kTarget, "power action failed",
                    {log::outside("error", "could not connect to system bus: " + failure->text)});
        }
        if (finished) finished();
      });
}

// Sends the questions side by side and hands over the answers once, when the last reply is in or
// the exchange fails. At the time limit, the replies that did arrive are kept and the rest stay
// Silent. `answered` must not be empty, and without a bus address it runs before this function
// returns.
void ask_logind(std::function<void(LogindAnswers)> answered, std::chrono::milliseconds limit) {
  struct Asked {
    LogindAnswers answers;
    std::size_t pending = kPowerActions.size();
  };
  auto asked = std::make_shared<Asked>();
  asked->answers.fill(LogindAnswer::Silent);
  const auto ask_all = [asked](const ExchangeRef& exchange) {
    for (PowerAction action : kPowerActions) {
      call_manager(exchange, logind_question(action), nullptr,
                   [asked, exchange, action](GVariant* reply, const std::string&) {
                     const gchar* word = nullptr;
                     // `&s` borrows the text from the reply, so the word must be used before this
                     // callback returns.
                     if (reply != nullptr) g_variant_get(reply, "(&s)", &word);
                     asked->answers[index_of(action)] =
                         word != nullptr ? answer_from_word(word) : LogindAnswer::Refused;
                     // An error reply counts as well, so one refused question does not hold up the
                     // others. With three questions the count goes 2, 1, 0, and the third reply
                     // ends the exchange.
                     if (--asked->pending == 0) finish(exchange, std::nullopt);
                   });
    }
  };
  const auto report = [asked, answered = std::move(answered)](std::optional<Failure> failure) {
    // No bus, or no logind on it: nothing is offered. Silence stays silence.
    if (failure && !failure->timed_out) {
      for (LogindAnswer& answer : asked->answers) {
        if (answer == LogindAnswer::Silent) answer = LogindAnswer::Refused;
      }
    }
    log::emit(log::Level::Debug, kTarget, "logind asked",
              {log::outside("outcome", failure ? failure->text : "answered")});
    answered(asked->answers);
  };
  start_exchange(limit, ask_all, report);
}

// The watch's connection, shared with the callbacks that may still come
// after the watch has gone.
struct ResumeWatch::Link {
  std::function<void()> resumed;
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* connection = nullptr;
  // Zero until subscribed. The subscription holds a reference to this link, and the link holds the
  // connection that carries the subscription: a cycle that only unsubscribing breaks.
  guint subscription = 0;

  Link() = default;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link() {
    if (connection != nullptr) {
      g_dbus_connection_close(connection, nullptr, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_object_unref(cancellable);
  }
};

namespace {

using LinkRef = std::shared_ptr<ResumeWatch::Link>;

// logind sends this signal twice around a sleep: with true before it, which is passed over, and
// with false after waking, which calls `resumed`.
void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
  const LinkRef& link = *static_cast<LinkRef*>(data);
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
  gboolean going_to_sleep = FALSE;
  g_variant_get(parameters, "(b)", &going_to_sleep);
  if (!going_to_sleep && link->resumed) link->resumed();
}

void on_watch_connected(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<LinkRef> held(static_cast<LinkRef*>(data));
  const LinkRef& link = *held;
  GError* error = nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_finish(result, &error);
  if (connection == nullptr) {
    // No system bus is a machine without logind, or a test: nothing to say.
    log::emit(log::Level::Debug, kTarget, "resume not watched",
              {log::outside("error", take_error_text(error, "unknown error"))});
    return;
  }
  // Kept before the check below: if the watch has gone meanwhile, nothing is subscribed and the
  // link's destructor closes the connection as `held` lets go.
  link->connection = connection;
  if (!link->resumed) return;
  link->subscription = g_dbus_connection_signal_subscribe(
      connection, kLogindName, kManager, "PrepareForSleep", kLogindPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_prepare_for_sleep, new LinkRef(link),
      [](gpointer held_link) { delete static_cast<LinkRef*>(held_link); });
}

}  // namespace

// Returns before the connection is made. There is no time limit and no second try: if connecting
// fails, the watch stays silent for good.
ResumeWatch::ResumeWatch(std::function<void()> resumed) : link_(std::make_shared<Link>()) {
  link_->resumed = std::move(resumed);
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (address == nullptr) {
    log::emit(log::Level::Debug, kTarget, "resume not watched",
              {log::outside("error", take_error_text(error, "unknown error"))});
    return;
  }
  g_dbus_connection_new_for_address(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, link_->cancellable, on_watch_connected, new LinkRef(link_));
  g_free(address);
}

ResumeWatch::~ResumeWatch() {
  // Cleared first, because a signal already queued may still be delivered after unsubscribing; it
  // then finds nothing to call.
  link_->resumed = nullptr;
  // A handshake still under way ends early, and its callback drops its reference to the link.
  g_cancellable_cancel(link_->cancellable);
  if (link_->connection != nullptr && link_->subscription != 0) {
    g_dbus_connection_signal_unsubscribe(link_->connection, link_->subscription);
  }
}

}  // namespace orlune::power
