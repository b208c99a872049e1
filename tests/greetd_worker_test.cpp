/*
 * Runs the greetd login worker on a real thread and checks it from both sides: the events it
 * reports to its owner, and the requests and log lines it produces towards a scripted greetd
 * living in the same process. A typical test starts the fake, points GREETD_SOCK at its socket,
 * sends StartLogin and AnswerPrompt commands, and compares text renderings of what comes back.
 * GREETD_SOCK and the captured standard output belong to the whole process, so these tests cannot
 * overlap within one process. Further tests pin down the fake's own behaviour, the socket address
 * rules, descriptor use and the fake as a standalone program.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_greetd.hpp"
#include "greetd/worker.hpp"
#include "support/log.hpp"
#include "support/process.hpp"
#include "support/worker_events.hpp"

namespace orlune::greetd {
namespace {

namespace fake = orlune::fake_greetd;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

using orlune::testing::describe;

// The last argument contains a space on purpose: start_sway expects it in single quotes, while the
// two plain arguments travel unchanged. The first string is the one that log lines show as
// session="sway".
WaylandSession sway_session() {
  return {"sway", "Sway", {"/usr/bin/sway", "--config", "/etc/sway/my config"}, true};
}

// The limit for one event, not for a whole test. A worker that hangs makes next_event give up and
// the comparison fail, instead of blocking the run.
constexpr auto event_deadline = std::chrono::seconds(20);

// The worker on its own thread, driven through its two channels like the
// window drives it.
class WorkerHarness {
 public:
  // Creates both channels, moves the worker's ends into its thread and keeps the opposite ends
  // here. No greetd is needed yet: many tests set GREETD_SOCK only after this constructor, because
  // the variable is read when a login starts.
  WorkerHarness() {
    auto [command_sender, command_receiver] = make_channel<WorkerCommand>();
    auto [event_sender, event_receiver] = make_channel<WorkerEvent>();
    commands_.emplace(std::move(command_sender));
    events_.emplace(std::move(event_receiver));
    thread_ = std::thread(run_greetd_worker, std::move(command_receiver), std::move(event_sender));
    // Taking "Ready" off the channel here means the first next_event() of a test is already the
    // reaction to its first command.
    EXPECT_EQ(next_event(), "Ready");
  }
  WorkerHarness(const WorkerHarness&) = delete;
  WorkerHarness& operator=(const WorkerHarness&) = delete;
  // Joining is required, since destroying a std::thread that is still joinable terminates the
  // program. Locals die in reverse order: where the harness is declared before the fake, the fake
  // goes first, so tests that check the cancel sent at the end declare the fake first.
  ~WorkerHarness() { stop(); }

  // Closes the command channel and waits for the thread to end.
  void stop() {
    // The order matters: the closed channel is what tells the worker to end, so joining first
    // would wait forever. After this commands_ is empty and no further command may be sent. A
    // second call, such as the destructor's, finds nothing left to join.
    commands_.reset();
    if (thread_.joinable()) thread_.join();
  }

  // The defaults cover the common login. A failing ASSERT_TRUE leaves only this helper, not the
  // test that called it, so the test goes on and then fails on the events it waits for.
  void start_login(std::string username, WaylandSession session = sway_session(),
                   std::vector<std::string> environment = {}) {
    ASSERT_TRUE(commands_->send(
        command::StartLogin{std::move(username), std::move(session), std::move(environment)}));
  }
  // Leaves commands_ open. Followed by join() rather than stop(), this shows that the Shutdown
  // command alone ends the thread, without help from a closed channel.
  void shut_down() { ASSERT_TRUE(commands_->send(command::Shutdown{})); }
  // Waits for the thread to end with the command channel still open.
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  // No text and empty text are different answers: nullopt sends an AnswerPrompt without a secret,
  // while "" sends an empty one, which reaches greetd as "response":"".
  void answer(std::optional<std::string> text) {
    std::optional<Secret> answer;
    if (text) answer.emplace(*text);
    ASSERT_TRUE(commands_->send(command::AnswerPrompt{std::move(answer)}));
  }

  // Polls the event channel every 2 ms and returns the first event as text, removing it from the
  // channel. When the deadline passes it returns "(no event)", which matches no expected text, so
  // a missing event shows up as an ordinary mismatch.
  std::string next_event() {
    const auto deadline = std::chrono::steady_clock::now() + event_deadline;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto event = events_->try_receive()) return describe(*event);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return "(no event)";
  }
  // The result has count entries in any case, with "(no event)" standing in for what did not come.
  // Each entry has its own deadline, so three missing events take three times event_deadline.
  std::vector<std::string> next_events(std::size_t count) {
    std::vector<std::string> seen;
    while (seen.size() < count) seen.push_back(next_event());
    return seen;
  }

  // Once the worker answers a stray AnswerPrompt, it has finished every
  // command before it (and logged all they log).
  void wait_until_idle() {
    // This works only when no prompt is pending, as the empty answer would otherwise go to that
    // prompt. The channel must also hold no unread events: a surplus one would be read in place of
    // the expected error, which is how this call also catches events a test did not foresee.
    answer(std::nullopt);
    EXPECT_EQ(next_event(), "Error No active authentication prompt.");
  }

 private:
  // Optional so that stop() can destroy the sender, and with it close the channel, while the
  // harness itself lives on.
  std::optional<CommandSender> commands_;
  std::optional<EventReceiver> events_;
  std::thread thread_;
};

// Holds GREETD_SOCK for one scope. The destructor removes the variable instead of restoring an
// earlier value, so two of these must not be nested. The worker looks the variable up at each
// login, so it has to be set before start_login.
class SocketVariable {
 public:
  explicit SocketVariable(const std::string& value) { setenv("GREETD_SOCK", value.c_str(), 1); }
  SocketVariable(const SocketVariable&) = delete;
  SocketVariable& operator=(const SocketVariable&) = delete;
  ~SocketVariable() { unsetenv("GREETD_SOCK"); }
};

// A fake that cannot start is recorded as a test failure with its reason, and the caller gets
// nullptr. ADD_FAILURE does not end the test by itself.
std::unique_ptr<fake::FakeGreetd> start_fake(fake::Options options = {}) {
  auto started = fake::FakeGreetd::start(std::move(options));
  if (!started) ADD_FAILURE() << started.error().message();
  return started ? std::move(*started) : nullptr;
}

// Requests in the order the fake received them, with the answers hidden. This form suits
// comparisons of the course of an exchange, where the answer's text does not matter.
std::vector<std::string> masked_requests(const fake::FakeGreetd& greetd) {
  std::vector<std::string> masked;
  for (const auto& request : greetd.requests()) masked.push_back(request.masked);
  return masked;
}

// The same requests as they came over the socket, answers included, for checks on the exact bytes.
std::vector<std::string> payloads(const fake::FakeGreetd& greetd) {
  std::vector<std::string> raw;
  for (const auto& request : greetd.requests()) raw.push_back(request.payload);
  return raw;
}

// Captures the log lines written while it lives, normalised ("TS" for the
// time, no colour).
class LogCapture {
 public:
  // GoogleTest allows one standard output capture at a time, so only one of these may be alive.
  // Tests create it after the worker's "Ready", which keeps anything written during start-up out
  // of the compared lines.
  LogCapture() {
    (void)log::install(log::Filter::default_filter(), false);
    ::testing::internal::CaptureStdout();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  // A test that never asked for the lines still has to end the capture: otherwise standard output
  // would stay redirected and the next LogCapture could not begin.
  ~LogCapture() {
    if (!taken_) (void)::testing::internal::GetCapturedStdout();
  }
  // May be called once, because fetching the text also ends the capture, and later log lines are
  // not seen. Callers therefore first wait for an event that comes after the last line they
  // expect. Empty strings, such as one left by the final newline, are dropped.
  std::vector<std::string> lines() {
    taken_ = true;
    auto lines = testing::normalised_log_lines(::testing::internal::GetCapturedStdout());
    std::erase(lines, "");
    return lines;
  }

 private:
  // Tells the destructor that lines() has already ended the capture, which must not be ended
  // twice.
  bool taken_ = false;
};

// Requests are compared as text, so the order of the keys and the absence of spaces are part of
// what these strings check.
const std::string create_alice = R"({"type":"create_session","username":"alice"})";
// The mask has a fixed width: the four letters of "demo" and the five of "wrong" both appear as
// "****", so the masked form does not give away the length of an answer.
const std::string answer_masked = R"({"type":"post_auth_message_response","response":"****"})";
// The acknowledgement for a message that asks for nothing, such as PAM's "info" and "error"
// messages. The worker sends it by itself, with no AnswerPrompt from the test.
const std::string answer_null = R"({"type":"post_auth_message_response","response":null})";
// greetd hands "cmd" to a shell: the element with a space goes quoted.
const std::string start_sway =
    R"({"type":"start_session","cmd":["/usr/bin/sway","--config","'/etc/sway/my config'"],"env":["XDG_SESSION_TYPE=wayland"]})";
// Carries no session or user, since greetd configures one session at a time.
const std::string cancel = R"({"type":"cancel_session"})";

// ---------------------------------------------------------------------------
// Whole exchanges against a scripted greetd

struct ExchangeCase {
  // Also becomes the last part of the GoogleTest name, so it must be unique among the cases and
  // use only letters, digits and underscores.
  const char* name;
  // One step for each request, in order of arrival. When the steps run out, or none are given, the
  // model answers. A Model step hands a single request to the model, so a case can let the prompt
  // come as usual and script only what follows it.
  std::vector<fake::Step> script{};
  fake::LoginModel model{};
  // Answer the first prompt with "demo".
  bool answer_first_prompt = false;
  // The length of this list also sets how many events the test waits for before it checks the
  // rest.
  std::vector<std::string> events{};
  std::vector<std::string> requests{};  // as the fake prints them
  std::vector<std::string> log{};
};

// Wraps a payload as a step that sends it unchanged, so the same helper serves for well-formed
// replies and for garbage such as "hello".
fake::Step reply(std::string payload) { return fake::step::Reply{std::move(payload)}; }

// The cases settle when a failed login is followed by cancel_session. It is sent after an error
// before the start, after a reply that cannot be parsed, and after an authentication request that
// comes in answer to the start. It is not sent once the connection has broken, as after an EOF or
// a cut-off reply, nor when greetd refuses the start, because then it holds no session any more.
class WorkerExchange : public ::testing::TestWithParam<ExchangeCase> {};

// Plays one login to its end and then compares three records of it: events, requests and log. The
// harness comes before the capture so that only the login's own lines are compared.
TEST_P(WorkerExchange, ReportsAndTalksAsDocumented) {
  const ExchangeCase& c = GetParam();
  WorkerHarness worker;
  auto greetd = start_fake({.model = c.model, .script = c.script});
  SocketVariable variable(greetd->socket_path());
  LogCapture capture;

  worker.start_login("alice");
  std::vector<std::string> events;
  bool answered = false;
  // Ends even if the worker falls silent, because next_event then supplies "(no event)" and the
  // list still grows.
  while (events.size() < c.events.size()) {
    events.push_back(worker.next_event());
    // Matches "SecretPrompt Password:" and answers it once only. A second prompt would stay open
    // and show up as a difference in the events.
    if (c.answer_first_prompt && !answered && events.back().ends_with("Prompt Password:")) {
      worker.answer("demo");
      answered = true;
    }
  }
  // The cancel and its log line can come after the last event, so the requests and the log may be
  // compared only once the worker is known to have finished the login.
  worker.wait_until_idle();
  EXPECT_THAT(events, ElementsAreArray(c.events));
  EXPECT_THAT(masked_requests(*greetd), ElementsAreArray(c.requests));
  EXPECT_THAT(capture.lines(), ElementsAreArray(c.log));
  EXPECT_TRUE(greetd->wait_for_no_open_connection());
  // Cancelled, started, or dropped by greetd with the connection it broke.
  EXPECT_FALSE(greetd->session_under_configuration());
}

// The level is padded to five characters, which is why INFO and WARN follow "TS" after two spaces
// and ERROR after one.
const std::string connected = R"(TS  INFO connected to greetd username="alice")";
const std::string auth_succeeded = R"(TS  INFO authentication succeeded session="sway")";

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerExchange,
    ::testing::Values(
        ExchangeCase{
            .name = "secret_prompt_answered_and_session_started",
            .answer_first_prompt = true,
            .events = {"SecretPrompt Password:", "AuthenticationSucceeded", "SessionStarted"},
            .requests = {create_alice, answer_masked, start_sway},
            .log = {connected, auth_succeeded, R"(TS  INFO session started session="sway")"}},
        ExchangeCase{
            .name = "info_and_error_messages_are_acknowledged_with_null",
            .script = {reply(fake::reply::auth_message("info", "Welcome")),
                       reply(fake::reply::auth_message("error", "Card not found")),
                       reply(fake::reply::auth_message("secret", "Password:")),
                       reply(fake::reply::success()), reply(fake::reply::success())},
            .answer_first_prompt = true,
            .events = {"Info Welcome", "ErrorMessage Card not found",
                       "SecretPrompt Password:", "AuthenticationSucceeded", "SessionStarted"},
            .requests = {create_alice, answer_null, answer_null, answer_masked, start_sway},
            .log = {connected, auth_succeeded, R"(TS  INFO session started session="sway")"}},
        // greetd keeps the failed session until the cancel, and answers the
        // cancel with an error although it lets go: routine, no WARN.
        ExchangeCase{
            .name = "wrong_password_fails_and_cancels",
            .model = {.password = "other"},
            .answer_first_prompt = true,
            .events = {"SecretPrompt Password:", "AuthenticationFailed pam_authenticate: AUTH_ERR"},
            .requests = {create_alice, answer_masked, cancel},
            .log = {connected,
                    R"(TS  INFO authentication failed description="pam_authenticate: AUTH_ERR")"}},
        ExchangeCase{
            .name = "pam_message_before_the_refusal_is_passed_on",
            .script = {fake::step::Model{},
                       reply(fake::reply::auth_message(
                           "error",
                           "You are required to change your password immediately "
                           "(administrator enforced).")),
                       reply(fake::reply::auth_error("pam_acct_mgmt: NEW_AUTHTOK_REQD")),
                       reply(fake::reply::error(fake::ended_session_description))},
            .answer_first_prompt = true,
            .events = {"SecretPrompt Password:",
                       "ErrorMessage You are required to change your password immediately "
                       "(administrator enforced).",
                       "AuthenticationFailed pam_acct_mgmt: NEW_AUTHTOK_REQD"},
            .requests = {create_alice, answer_masked, answer_null, cancel},
            .log =
                {connected,
                 R"(TS  INFO authentication failed description="pam_acct_mgmt: NEW_AUTHTOK_REQD")"}},
        ExchangeCase{
            .name = "greetd_error_is_shown_and_cancelled",
            .script = {reply(fake::reply::error("pam_start failed"))},
            .events = {"Error pam_start failed"},
            .requests = {create_alice, cancel},
            .log = {connected,
                    R"(TS  WARN greetd returned an error description="pam_start failed")"}},
        // greetd takes the session back before it tries to start it.
        ExchangeCase{
            .name = "session_start_refused",
            .model = {.fail_start = true},
            .answer_first_prompt = true,
            .events = {"SecretPrompt Password:", "AuthenticationSucceeded",
                       "Error session start refused"},
            .requests = {create_alice, answer_masked, start_sway},
            .log = {connected, auth_succeeded, R"(TS ERROR session start failed session="sway")"}},
        ExchangeCase{
            .name = "auth_error_to_the_start_is_a_plain_error",
            .script = {reply(fake::reply::success()),
                       reply(fake::reply::auth_error("not allowed"))},
            .events = {"AuthenticationSucceeded", "Error not allowed"},
            .requests = {create_alice, start_sway},
            .log = {connected, auth_succeeded, R"(TS ERROR session start failed session="sway")"}},
        ExchangeCase{.name = "auth_message_after_the_start_is_not_answered",
                     .script = {reply(fake::reply::success()),
                                reply(fake::reply::auth_message("info", "more?"))},
                     .events = {"AuthenticationSucceeded",
                                "Error greetd requested authentication after StartSession."},
                     .requests = {create_alice, start_sway, cancel},
                     .log = {connected, auth_succeeded}},
        ExchangeCase{
            .name = "eof_while_waiting_for_the_answer_reply",
            .script = {fake::step::Model{}, fake::step::Close{}},
            .answer_first_prompt = true,
            .events = {"SecretPrompt Password:", "Error greetd IPC failed: EOF"},
            .requests = {create_alice, answer_masked},
            .log = {connected,
                    "TS  WARN authentication exchange failed error=greetd IPC failed: EOF"}},
        ExchangeCase{
            .name = "garbage_reply_is_a_serialization_error_and_cancelled",
            .script = {reply("hello")},
            .events = {"Error greetd IPC failed: serialization error: syntax error while parsing "
                       "value - invalid literal; last read: 'h' at line 1 column 1"},
            .requests = {create_alice, cancel},
            .log = {connected,
                    "TS  WARN could not begin greetd session error=greetd IPC failed: "
                    "serialization error: syntax error while parsing value - invalid literal; "
                    "last read: 'h' at line 1 column 1"}},
        ExchangeCase{.name = "unknown_reply_type_is_a_serialization_error",
                     .script = {reply(R"({"type":"welcome"})")},
                     .events = {"Error greetd IPC failed: serialization error: unknown variant "
                                "`welcome`, expected one of `success`, `error`, `auth_message`"},
                     .requests = {create_alice, cancel},
                     .log = {connected,
                             "TS  WARN could not begin greetd session error=greetd IPC failed: "
                             "serialization error: unknown variant `welcome`, expected one of "
                             "`success`, `error`, `auth_message`"}},
        ExchangeCase{.name = "huge_length_prefix_then_close",
                     .script = {fake::step::Truncated{0xffffffffu, R"({"type")"}},
                     .events = {"Error greetd IPC failed: i/o error: failed to fill whole buffer"},
                     .requests = {create_alice},
                     .log = {connected,
                             "TS  WARN could not begin greetd session error=greetd IPC failed: i/o "
                             "error: failed to fill whole buffer"}},
        ExchangeCase{
            .name = "failing_cancel_is_only_logged",
            .script = {reply(fake::reply::auth_error("denied")), fake::step::Close{}},
            .events = {"AuthenticationFailed denied"},
            .requests = {create_alice, cancel},
            .log = {connected, R"(TS  INFO authentication failed description="denied")",
                    R"(TS  WARN could not cancel greetd session error="greetd IPC failed: )"
                    R"(EOF")"}}),
    [](const auto& instance) { return std::string(instance.param.name); });

// ---------------------------------------------------------------------------
// Across logins

TEST(Worker, AfterAFailedPasswordTheNextLoginIsNotLockedOut) {
  // Goes through two logins on one worker. If the first were left without a cancel, greetd would
  // refuse the second create_session with "a session is already being configured" and no second
  // prompt would come.
  WorkerHarness worker;
  auto greetd = start_fake();
  SocketVariable variable(greetd->socket_path());

  worker.start_login("alice");
  EXPECT_EQ(worker.next_event(), "SecretPrompt Password:");
  worker.answer("wrong");
  EXPECT_EQ(worker.next_event(), "AuthenticationFailed pam_authenticate: AUTH_ERR");
  // The failure has closed the prompt, so even the right password is now turned down by the worker
  // itself and does not revive the login.
  worker.answer("demo");
  EXPECT_EQ(worker.next_event(), "Error No active authentication prompt.");

  worker.start_login("alice");
  EXPECT_EQ(worker.next_event(), "SecretPrompt Password:");
  worker.answer("demo");
  EXPECT_THAT(worker.next_events(2),
              ElementsAreArray({"AuthenticationSucceeded", "SessionStarted"}));
  // Asserted rather than expected, since the next lines index the first element. One entry for two
  // logins also shows that the failed one started nothing.
  ASSERT_EQ(greetd->started_sessions().size(), 1u);
  // The fake records the command as it was sent, before a shell would take the quotes off, so the
  // last element still has them.
  EXPECT_THAT(greetd->started_sessions()[0],
              ElementsAreArray({"/usr/bin/sway", "--config", "'/etc/sway/my config'"}));
  EXPECT_THAT(greetd->started_environments()[0], ElementsAreArray({"XDG_SESSION_TYPE=wayland"}));
}

// The configured entries follow XDG_SESSION_TYPE in their order, also when
// the password is answered after a prompt.
TEST(Worker, ConfiguredEnvironmentFollowsTheSessionType) {
  WorkerHarness worker;
  auto greetd = start_fake();
  SocketVariable variable(greetd->socket_path());

  worker.start_login("alice", sway_session(), {"MOZ_ENABLE_WAYLAND=1", "GTK_THEME=Adwaita:dark"});
  EXPECT_EQ(worker.next_event(), "SecretPrompt Password:");
  worker.answer("demo");
  EXPECT_THAT(worker.next_events(2),
              ElementsAreArray({"AuthenticationSucceeded", "SessionStarted"}));
  ASSERT_EQ(greetd->started_environments().size(), 1u);
  EXPECT_THAT(greetd->started_environments()[0],
              ElementsAreArray(
                  {"XDG_SESSION_TYPE=wayland", "MOZ_ENABLE_WAYLAND=1", "GTK_THEME=Adwaita:dark"}));
}

// The fake behaves like greetd 0.9 here; this pins down the fault the
// worker's cancel protects against.
TEST(FakeGreetd, KeepsAnAbandonedSessionLikeGreetd) {
  // Speaks the protocol directly, without a worker, because the worker would send the very cancel
  // that has to be absent here.
  auto greetd = start_fake();
  auto first = connect_to_greetd(greetd->socket_path());
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(send_request(first->get(), request::CreateSession{"alice"}));
  // Waiting for the reply makes sure that the session exists before its connection is closed.
  // Closing earlier could let the second request arrive before there is anything to block it.
  ASSERT_TRUE(read_response(first->get()).has_value());
  // Closes the socket with no cancel_session, as a greeter that crashed would.
  first->reset();

  auto second = connect_to_greetd(greetd->socket_path());
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(send_request(second->get(), request::CreateSession{"bob"}));
  auto refused = read_response(second->get());
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused,
            Response(response::Error{ErrorType::Error, "a session is already being configured"}));
}

// An overload next to the one for worker events, for replies read straight from a connection. What
// is neither Success nor Error must be an AuthMessage, as std::get throws for any other
// alternative. The kind of message, secret or visible, is not part of the text.
std::string describe(const std::expected<Response, IpcError>& reply) {
  if (!reply) return "IpcError " + reply.error().text();
  if (std::holds_alternative<response::Success>(*reply)) return "Success";
  if (auto* error = std::get_if<response::Error>(&*reply)) return "Error " + error->description;
  return "AuthMessage " + std::get<response::AuthMessage>(*reply).auth_message;
}

// Sends one request and blocks until its reply, so the calls in a test reach the fake strictly one
// after the other, even over different connections.
std::string exchange(const UniqueFd& connection, const Request& request) {
  if (auto sent = send_request(connection.get(), request); !sent) return sent.error().text();
  return describe(read_response(connection.get()));
}

// As greetd 0.9 does (tests/greetd_real_test.cpp shows it on greetd itself):
// a session whose authentication failed is kept until cancel_session, which
// greetd answers with an error and yet carries out.
TEST(FakeGreetd, KeepsAFailedSessionUntilCancelledLikeGreetd) {
  auto greetd = start_fake();
  // Two connections are open at once to show that the session belongs to greetd and not to a
  // connection: the failure on the first blocks a login on the second, and the cancel on the first
  // frees it. The refused create_session leaves the second connection usable, so it can simply ask
  // again.
  auto first = connect_to_greetd(greetd->socket_path());
  auto second = connect_to_greetd(greetd->socket_path());
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(exchange(*first, request::CreateSession{"alice"}), "AuthMessage Password:");
  EXPECT_EQ(exchange(*first, request::PostAuthMessageResponse{"wrong"}),
            "Error pam_authenticate: AUTH_ERR");
  EXPECT_EQ(exchange(*second, request::CreateSession{"alice"}),
            "Error a session is already being configured");
  EXPECT_EQ(exchange(*first, request::CancelSession{}),
            "Error unable to send message: Connection refused (os error 111)");
  EXPECT_EQ(exchange(*second, request::CreateSession{"alice"}), "AuthMessage Password:");
}

TEST(Worker, NewLoginCancelsThePendingPromptBeforeConnectingAnew) {
  WorkerHarness worker;
  auto greetd = start_fake();
  SocketVariable variable(greetd->socket_path());

  worker.start_login("alice");
  EXPECT_EQ(worker.next_event(), "SecretPrompt Password:");
  worker.start_login("bob");
  EXPECT_EQ(worker.next_event(), "SecretPrompt Password:");
  worker.answer("demo");
  EXPECT_THAT(worker.next_events(2),
              ElementsAreArray({"AuthenticationSucceeded", "SessionStarted"}));

  // The five requests are alice's create_session and cancel, then bob's create_session, answer and
  // start_session.
  ASSERT_TRUE(greetd->wait_for_requests(5));
  // The connection number is kept with each request because the order alone would not show that
  // alice's cancel went over her own connection, 1, before bob's login opened connection 2.
  std::vector<std::pair<int, std::string>> seen;
  for (const auto& request : greetd->requests())
    seen.emplace_back(request.connection, request.masked);
  const std::vector<std::pair<int, std::string>> expected = {
      {1, create_alice},
      {1, cancel},
      {2, R"({"type":"create_session","username":"bob"})"},
      {2, answer_masked},
      {2, start_sway}};
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(greetd->wait_for_no_open_connection());
}

TEST(Worker, EndingWithAPendingPromptCancelsIt) {
  auto greetd = start_fake();
  SocketVariable variable(greetd->socket_path());
  WorkerHarness worker;
  worker.start_login("alice");
  EXPECT_EQ(worker.next_event(), "SecretPrompt Password:");
  // Stops the worker here instead of leaving it to the destructor, so that the thread has ended
  // when the requests are checked.
  worker.stop();
  EXPECT_THAT(greetd->request_types(), ElementsAreArray({"create_session", "cancel_session"}));
  EXPECT_TRUE(greetd->wait_for_no_open_connection());
}

// The greeter's way out: Shutdown ends the worker although the window's
// sender is still alive, and greetd gets its cancel first.
TEST(Worker, ShutdownCancelsThePendingPromptAndEndsTheThread) {
  auto greetd = start_fake();
  SocketVariable variable(greetd->socket_path());
  WorkerHarness worker;
  worker.start_login("alice");
  EXPECT_EQ(worker.next_event(), "SecretPrompt Password:");
  worker.shut_down();
  worker.join();
  EXPECT_THAT(greetd->request_types(), ElementsAreArray({"create_session", "cancel_session"}));
  EXPECT_TRUE(greetd->wait_for_no_open_connection());
}

// A PAM module taking its time (a fingerprint reader) leaves greetd silent.
// Shutdown ends the worker anyway, before greetd says anything, and greetd
// gets a cancel on a connection of its own: it reads nothing on the login's
// connection until PAM returns.
TEST(Worker, ShutdownWhileGreetdIsSilentCancelsOnAConnectionOfItsOwn) {
  // Written from the fake's callback and read by the test, hence atomic. It is declared before the
  // fake because the callback refers to it and must not outlive it.
  std::atomic<bool> create_answered{false};
  // The delay only has to be far longer than the rest of the test. A worker that waited for the
  // reply would be joined after it, and create_answered would then be true.
  auto greetd = start_fake({.script = {fake::step::Model{.delay = std::chrono::seconds(60)}},
                            .on_reply = [&](std::size_t request, const std::string&) {
                              // Requests are counted from 1, so this is the reply to
                              // create_session. The reply to the later cancel leaves the flag
                              // alone.
                              if (request == 1) create_answered = true;
                            }});
  SocketVariable variable(greetd->socket_path());
  WorkerHarness worker;
  LogCapture capture;
  worker.start_login("alice");
  // Shutdown must find the worker already waiting for greetd. Sent earlier, it could be handled
  // before the login was under way.
  ASSERT_TRUE(greetd->wait_for_requests(1));
  worker.shut_down();
  worker.join();
  EXPECT_FALSE(create_answered);

  // The end of the thread does not show that the fake has read the cancel from the new connection,
  // so the test waits for it.
  ASSERT_TRUE(greetd->wait_for_requests(2));
  std::vector<std::pair<int, std::string>> seen;
  for (const auto& request : greetd->requests())
    seen.emplace_back(request.connection, request.masked);
  const std::vector<std::pair<int, std::string>> expected = {{1, create_alice}, {2, cancel}};
  EXPECT_EQ(seen, expected);
  // Giving up the wait is no fault of greetd, so "connected" is the only line: no WARN for the
  // unanswered request or for the cancel.
  EXPECT_THAT(capture.lines(), ElementsAreArray({connected}));
}

// Commands that arrive while the worker waits on greetd wait their turn: an
// answer sent before greetd's prompt arrived answers that prompt.
TEST(Worker, CommandsSentWhileGreetdIsWaitedOnKeepTheirOrder) {
  // The 300 ms leave room to send the answer after the fake has seen create_session and before the
  // prompt goes out. Handled at once, that answer would produce "Error No active authentication
  // prompt." instead of the three events below.
  auto greetd =
      start_fake({.script = {fake::step::Model{.delay = std::chrono::milliseconds(300)}}});
  SocketVariable variable(greetd->socket_path());
  WorkerHarness worker;
  worker.start_login("alice");
  ASSERT_TRUE(greetd->wait_for_requests(1));
  worker.answer("demo");
  EXPECT_THAT(
      worker.next_events(3),
      ElementsAreArray({"SecretPrompt Password:", "AuthenticationSucceeded", "SessionStarted"}));
  EXPECT_THAT(masked_requests(*greetd),
              ElementsAreArray({create_alice, answer_masked, start_sway}));
}

// Letting go of a login that PAM is still running must work: greetd
// refusing that cancel is a fault worth a WARN.
TEST(Worker, RefusedCancelOfALiveSessionIsAWarning) {
  // The first step gives alice her prompt and the second refuses the cancel that bob's login
  // brings about. The script is then used up, so bob is served by the model. After a wrong
  // password an error answer to the cancel is expected and not logged; here the session was still
  // waiting for its password, so it is.
  auto greetd = start_fake(
      {.script = {fake::step::Model{},
                  reply(fake::reply::error("unable to send message: Broken pipe (os error 32)"))}});
  SocketVariable variable(greetd->socket_path());
  WorkerHarness worker;
  LogCapture capture;
  worker.start_login("alice");
  EXPECT_EQ(worker.next_event(), "SecretPrompt Password:");
  worker.start_login("bob");
  EXPECT_EQ(worker.next_event(), "SecretPrompt Password:");
  // bob's prompt has been seen, so his "connected" line is written. The cancel's warning stands
  // before it, because the old login is let go before the new connection is made.
  EXPECT_THAT(capture.lines(),
              ElementsAreArray(std::vector<std::string>{
                  connected,
                  R"(TS  WARN could not cancel greetd session error="unable to send )"
                  R"x(message: Broken pipe (os error 32)")x",
                  R"(TS  INFO connected to greetd username="bob")"}));
}

// One login may ask more than one question. Here the model asks for a code first, and the answer
// to it brings the next prompt rather than the result.
TEST(Worker, VisiblePromptIsShownAndItsAnswerLeadsToTheNext) {
  WorkerHarness worker;
  auto greetd = start_fake({.model = {.visible_prompt = true}});
  SocketVariable variable(greetd->socket_path());
  worker.start_login("alice");
  EXPECT_EQ(worker.next_event(), "VisiblePrompt Verification code:");
  worker.answer("1234");
  EXPECT_EQ(worker.next_event(), "SecretPrompt Password:");
  worker.answer("demo");
  EXPECT_THAT(worker.next_events(2),
              ElementsAreArray({"AuthenticationSucceeded", "SessionStarted"}));
  EXPECT_THAT(masked_requests(*greetd),
              ElementsAreArray({create_alice, answer_masked, answer_masked, start_sway}));
  // Both answers went over the one connection the prompt kept.
  EXPECT_EQ(greetd->connections_accepted(), 1);
}

TEST(Worker, AnswerTravelsExactlyAndIsNeverLogged) {
  WorkerHarness worker;
  // A quote, a backslash, a newline and a two-byte UTF-8 letter: the first three must be escaped
  // in JSON, the last goes through as its raw bytes. The login succeeds only if the fake decodes
  // exactly this password.
  auto greetd = start_fake({.model = {.password = "p\"w\\\n\xc3\xa9"}});
  SocketVariable variable(greetd->socket_path());
  LogCapture capture;

  worker.start_login("alice");
  EXPECT_EQ(worker.next_event(), "SecretPrompt Password:");
  worker.answer("p\"w\\\n\xc3\xa9");
  EXPECT_THAT(worker.next_events(2),
              ElementsAreArray({"AuthenticationSucceeded", "SessionStarted"}));
  worker.start_login("alice");
  EXPECT_EQ(worker.next_event(), "SecretPrompt Password:");
  // An empty answer is still an answer: it must reach greetd as "" and fail there, not be turned
  // into null or held back.
  worker.answer("");
  EXPECT_EQ(worker.next_event(), "AuthenticationFailed pam_authenticate: AUTH_ERR");
  worker.wait_until_idle();

  const auto raw = payloads(*greetd);
  // Index 0 is the first create_session, 1 its answer, 2 the start, 3 the second create_session
  // and 4 the empty answer. The cancel after the failure may follow, hence at least five.
  ASSERT_GE(raw.size(), 5u);
  EXPECT_EQ(raw[1],
            "{\"type\":\"post_auth_message_response\",\"response\":\"p\\\"w\\\\\\n\xc3\xa9\"}");
  EXPECT_EQ(raw[4], R"({"type":"post_auth_message_response","response":""})");
  for (const auto& line : capture.lines()) EXPECT_THAT(line, Not(HasSubstr("p\"w")));
}

// ---------------------------------------------------------------------------
// Finding greetd

TEST(Worker, MissingSocketVariableIsReportedAndReadAgainNextTime) {
  WorkerHarness worker;
  // Removed while the worker is already running, which is enough because the value is fetched anew
  // for each login.
  unsetenv("GREETD_SOCK");
  {
    LogCapture capture;
    worker.start_login("alice");
    EXPECT_EQ(worker.next_event(), "Error GREETD_SOCK is not set");
    EXPECT_THAT(capture.lines(),
                ElementsAreArray({"TS  WARN could not begin greetd session error=GREETD_SOCK is "
                                  "not set"}));
  }
  // The same worker goes on to a successful prompt, so neither the missing variable nor the
  // earlier error is remembered.
  auto greetd = start_fake();
  SocketVariable variable(greetd->socket_path());
  worker.start_login("alice");
  EXPECT_EQ(worker.next_event(), "SecretPrompt Password:");
}

TEST(Worker, NothingListeningIsAConnectError) {
  WorkerHarness worker;
  testing::TempDir directory;
  // The directory exists and the socket does not, which makes connect fail with ENOENT, error 2 on
  // Linux. The event and the log line must carry the same text.
  SocketVariable variable((directory.path() / "missing.sock").string());
  LogCapture capture;
  worker.start_login("alice");
  const std::string text =
      "could not connect to greetd socket: No such file or directory (os error 2)";
  EXPECT_EQ(worker.next_event(), "Error " + text);
  EXPECT_THAT(capture.lines(),
              ElementsAreArray({"TS  WARN could not begin greetd session error=" + text}));
}

// A directory whose path makes `directory/name` exactly `length` bytes long.
std::string socket_path_of_length(const testing::TempDir& base, std::size_t length) {
  // Pads one directory name with "d". With a base path of 20 bytes and a length of 107, the
  // directory is 21 bytes with its slash, 107 - 21 - 8 = 78 letters are added, and the 8 bytes of
  // "/g.sockx" complete 107. The base with its slash must not exceed length - 8, because the
  // unsigned subtraction would wrap round.
  std::string directory = base.path().string() + "/";
  const std::size_t name_size = 8;  // "/g.sockx"
  directory.append(length - directory.size() - name_size, 'd');
  std::filesystem::create_directories(directory);
  std::string path = directory + "/g.sockx";
  EXPECT_EQ(path.size(), length);
  return path;
}

// The longest path that fits: sun_path has 108 bytes on Linux and the last one is needed for the
// terminating null. The fake binds the same path, so the limit is tried on a real connection.
TEST(Worker, SocketPathOf107BytesIsAccepted) {
  testing::TempDir base;
  const std::string path = socket_path_of_length(base, 107);
  auto greetd = start_fake({.socket_path = path});
  ASSERT_NE(greetd, nullptr);
  WorkerHarness worker;
  SocketVariable variable(path);
  worker.start_login("alice");
  EXPECT_EQ(worker.next_event(), "SecretPrompt Password:");
}

TEST(Worker, SocketPathOf108BytesIsRefused) {
  testing::TempDir base;
  WorkerHarness worker;
  // No fake listens here. The expected text is about the length and not about a missing file, so
  // the path is turned down before any attempt to connect.
  SocketVariable variable(socket_path_of_length(base, 108));
  worker.start_login("alice");
  EXPECT_EQ(worker.next_event(),
            "Error could not connect to greetd socket: path must be shorter than SUN_LEN");
}

struct AddressCase {
  const char* name;
  std::string path;
  // Holds either the address length to expect or the error text. The length is 2 bytes of family,
  // the path and its null: "/run/greetd.sock" has 16 bytes and gives 19, the longest path gives 2
  // + 107 + 1 = 110, and an empty path gives the 2 bytes of the family alone.
  std::expected<socklen_t, std::string> length;
};

class UnixSocketAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(UnixSocketAddress, FollowsThePathRules) {
  const auto& c = GetParam();
  auto address = unix_socket_address(c.path);
  // Fatal, because the lines after it read the value or the error of both sides and need them to
  // agree on which one is there. The interior null case passes its length, 8, explicitly, or the
  // string would end at the null.
  ASSERT_EQ(address.has_value(), c.length.has_value());
  if (!address) {
    EXPECT_EQ(address.error(), c.length.error());
    return;
  }
  EXPECT_EQ(address->length, *c.length);
  EXPECT_EQ(address->address.sun_family, AF_UNIX);
  // Reads sun_path as a C string, so this also depends on the null after the path being in place.
  EXPECT_EQ(std::string(address->address.sun_path), c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnixSocketAddress,
    ::testing::Values(AddressCase{"plain", "/run/greetd.sock", 2 + 16 + 1},
                      AddressCase{"empty_is_the_bare_family", "", 2},
                      AddressCase{"longest", std::string(107, 'a'), 2 + 107 + 1},
                      AddressCase{"too_long", std::string(108, 'a'),
                                  std::unexpected("path must be shorter than SUN_LEN")},
                      AddressCase{"interior_nul", std::string("/run/a\0b", 8),
                                  std::unexpected("paths must not contain interior null bytes")}),
    [](const auto& instance) { return std::string(instance.param.name); });

// ---------------------------------------------------------------------------
// Descriptors

struct SocketDescriptors {
  // Covers the whole process, the fake's sockets as well as the worker's, so tests compare counts
  // taken before and after and not absolute numbers.
  int count = 0;
  bool all_close_on_exec = true;
};

// Goes through /proc/self/fd, where each entry is a link named after the descriptor, and keeps
// those whose target starts with "socket:". Files, pipes and terminals are passed over.
SocketDescriptors socket_descriptors() {
  SocketDescriptors result;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // The variant with an error code does not throw: other threads may close a descriptor between
    // the listing and this call, and such an entry is skipped.
    auto target = std::filesystem::read_symlink(entry.path(), error);
    if (error || !target.string().starts_with("socket:")) continue;
    ++result.count;
    const int fd = std::stoi(entry.path().filename().string());
    // A single socket without the flag is enough to clear the result. Such a socket would stay
    // open in a program started with exec.
    if ((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) result.all_close_on_exec = false;
  }
  return result;
}

TEST(Worker, PendingPromptHoldsExactlyOneCloseOnExecDescriptor) {
  auto greetd = start_fake();
  SocketVariable variable(greetd->socket_path());
  WorkerHarness worker;
  // Taken after the fake has started, so its listening socket is already in the count and cancels
  // out below.
  const int before = socket_descriptors().count;

  worker.start_login("alice");
  EXPECT_EQ(worker.next_event(), "SecretPrompt Password:");
  // The fake lives in this process too: its end of the connection counts.
  const auto waiting = socket_descriptors();
  // With one login waiting this is before + 2: the worker's end of the connection and the end the
  // fake accepted.
  EXPECT_EQ(waiting.count, before + 1 + greetd->connections_open());
  EXPECT_EQ(greetd->connections_open(), 1);
  EXPECT_TRUE(waiting.all_close_on_exec);

  worker.answer("wrong");
  EXPECT_EQ(worker.next_event(), "AuthenticationFailed pam_authenticate: AUTH_ERR");
  // The worker closes its end some time after the failure event, and the fake closes its own after
  // that. Both waits are needed before the count can be back where it began.
  worker.wait_until_idle();
  EXPECT_TRUE(greetd->wait_for_no_open_connection());
  EXPECT_EQ(socket_descriptors().count, before);
}

// A silent greetd sets no time limit for the worker; only the end of the connection releases it.
// Waiting for the first request makes sure that the worker is blocked on the reply when the fake
// is destroyed.
TEST(Worker, StallingGreetdBlocksOnlyUntilItGoesAway) {
  WorkerHarness worker;
  auto greetd = start_fake({.script = {fake::step::Stall{}}});
  SocketVariable variable(greetd->socket_path());
  worker.start_login("alice");
  ASSERT_TRUE(greetd->wait_for_requests(1));
  greetd.reset();  // closes the stalled connection
  EXPECT_EQ(worker.next_event(), "Error greetd IPC failed: EOF");
}

// ---------------------------------------------------------------------------
// The orlune-fake-greetd program, driving the worker in tests/programs/greetd_driver

std::vector<std::string> output_lines(const std::string& output) {
  // Splits at newlines without adding an empty string after the last one: "a\n\nb\n" gives "a", ""
  // and "b". Text after the final newline counts as a line too, and empty output gives no lines.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    auto end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// A file that cannot be opened reads as an empty string, so a driver that wrote no result fails
// the comparison with its text shown.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FakeGreetdProgram, RunsTheCommandAgainstTheDefaultBehaviour) {
  testing::TempDir work;
  const std::string driver = std::string(ORLUNE_BINARY_DIR "/tests/greetd_driver");
  // What follows "--" is the command the fake runs. The driver gives its two answers to two
  // prompts in turn: "wrong" fails the first login and "demo" passes the second.
  auto run = testing::run_process({ORLUNE_FAKE_GREETD_BINARY, "--", driver,
                                   (work.path() / "result").string(), "alice", "wrong", "demo",
                                   "/usr/bin/sway", "--flag"});
  ASSERT_EQ(run.exit_status, 0) << run.standard_error;
  auto lines = output_lines(run.standard_output);
  // The last connection may close only as the driver ends, after the fake
  // stopped reporting. The driver's own log shares the output.
  std::erase(lines, "closed: connection 2");
  // Only INFO lines are removed. A WARN from the driver would stay in the list and fail the
  // comparison.
  std::erase_if(lines, [](const std::string& line) { return line.find(" INFO ") != line.npos; });
  EXPECT_THAT(lines,
              ElementsAreArray({"request: " + create_alice, "request: " + answer_masked,
                                "request: " + cancel, std::string("closed: connection 1"),
                                "request: " + create_alice, "request: " + answer_masked,
                                std::string("request: {\"type\":\"start_session\",\"cmd\":[\"/usr/"
                                            "bin/sway\",\"--flag\"],\"env\":[\"XDG_SESSION_"
                                            "TYPE=wayland\"]}"),
                                std::string("session: /usr/bin/sway --flag")}));
  EXPECT_EQ(read_file(work.path() / "result"),
            "Ready\nSecretPrompt Password:\nAuthenticationFailed pam_authenticate: AUTH_ERR\n"
            "Outcome Login failed. Check what you typed and try again.\n"
            "SecretPrompt Password:\nAuthenticationSucceeded\nSessionStarted\ndone\n");
}

TEST(FakeGreetdProgram, FollowsAScriptThenTheDefaultBehaviour) {
  testing::TempDir work;
  // The comment and the blank line are no steps, which leaves two: the garbage answers
  // create_session and "model" answers the cancel that the worker sends after it. The driver's
  // next login then meets the default behaviour, with the visible prompt switched on by the
  // option.
  const auto script = work.write("script", "# first reply is garbage\nraw nonsense\n\nmodel\n");
  const std::string driver = std::string(ORLUNE_BINARY_DIR "/tests/greetd_driver");
  auto run = testing::run_process(
      {ORLUNE_FAKE_GREETD_BINARY, "--script", script.string(), "--visible-prompt", "--", driver,
       (work.path() / "result").string(), "alice", "demo", "demo", "/usr/bin/sway"});
  ASSERT_EQ(run.exit_status, 0) << run.standard_error;
  // The JSON parser takes the "n" of "nonsense" for the start of "null" and fails at the "o",
  // hence 'no' and column 2. Both "demo" answers are used: one for the code and one for the
  // password.
  EXPECT_EQ(read_file(work.path() / "result"),
            "Ready\nError greetd IPC failed: serialization error: syntax error while parsing "
            "value - invalid literal; last read: 'no' at line 1 column 2\n"
            "VisiblePrompt Verification code:\nSecretPrompt Password:\n"
            "AuthenticationSucceeded\nSessionStarted\ndone\n");
  EXPECT_THAT(run.standard_output, HasSubstr("session: /usr/bin/sway\n"));
}

TEST(FakeGreetdProgram, ExitsWithTheCommandsStatusAndSetsTheSocket) {
  // The shell exits with 7 only if GREETD_SOCK names an existing socket; otherwise the failed test
  // sets the status. One number thus shows both that the variable is set and that the command's
  // status is passed on.
  auto run = testing::run_process(
      {ORLUNE_FAKE_GREETD_BINARY, "--", "/bin/sh", "-c", "test -S \"$GREETD_SOCK\" && exit 7"});
  EXPECT_EQ(run.exit_status, 7);
  // A usage error has its own status, 2, and is found before any command runs, as none is given
  // here.
  auto refused = testing::run_process({ORLUNE_FAKE_GREETD_BINARY, "--bogus"});
  EXPECT_EQ(refused.exit_status, 2);
  EXPECT_THAT(refused.standard_error, HasSubstr("unknown option --bogus"));
}

TEST(FakeGreetdScript, RefusesUnknownSteps) {
  // The error counts lines from 1 and quotes only the first word of the step, leaving out "now".
  auto steps = fake::parse_script("success\nexplode now\n");
  ASSERT_FALSE(steps.has_value());
  EXPECT_EQ(steps.error().message(), "script line 2: unknown step 'explode'");
}

// "after" is a prefix and no step of its own: the number becomes the delay of the step on the same
// line, so two lines give two steps. The second shows that it works for "model" as well as for a
// fixed reply.
TEST(FakeGreetdScript, AfterDelaysAStepThatReplies) {
  auto steps = fake::parse_script("after 5000 secret Password:\nafter 20 model\n");
  ASSERT_TRUE(steps.has_value()) << steps.error().message();
  ASSERT_EQ(steps->size(), 2u);
  const auto& prompt = std::get<fake::step::Reply>((*steps)[0]);
  EXPECT_EQ(prompt.payload, fake::reply::auth_message("secret", "Password:"));
  EXPECT_EQ(prompt.delay, std::chrono::milliseconds(5000));
  EXPECT_EQ(std::get<fake::step::Model>((*steps)[1]).delay, std::chrono::milliseconds(20));

  // The three ways to get it wrong: no number, a number with no step behind it, and a step that
  // sends nothing and so has no reply to delay.
  for (const auto& [line, error] : std::vector<std::pair<std::string, std::string>>{
           {"after close", "script line 1: after needs milliseconds and then a step"},
           {"after 10", "script line 1: after needs milliseconds and then a step"},
           {"after 10 close", "script line 1: after needs a step that replies"}}) {
    auto refused = fake::parse_script(line);
    ASSERT_FALSE(refused.has_value()) << line;
    EXPECT_EQ(refused.error().message(), error);
  }
}

}  // namespace
}  // namespace orlune::greetd
