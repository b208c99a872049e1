// Drives the greetd worker without a window, as greetd's greeter:
//
//   greetd_driver RESULT_FILE USERNAME WRONG_PASSWORD RIGHT_PASSWORD SESSION_COMMAND...
//   greetd_driver RESULT_FILE USERNAME WRONG_PASSWORD RIGHT_PASSWORD --session-file FILE
//   greetd_driver --abandon RESULT_FILE USERNAME WRONG_PASSWORD
//   greetd_driver --once RESULT_FILE USERNAME PASSWORD
//
// Logs USERNAME in twice: first answering every prompt with WRONG_PASSWORD
// (expecting AuthenticationFailed), then with RIGHT_PASSWORD (expecting the
// session to start); the session runs SESSION_COMMAND, or the command of
// the session file FILE as session discovery reads it. Every event it sees
// goes to RESULT_FILE, one per line, followed by "done"; the file appears
// whole, at the end. greetd starts the
// greeter again when the session ends: a second run finds RESULT_FILE and
// just waits to be stopped.
//
// --abandon shows what greetd itself does with a session whose connection
// closes without a cancel: it writes the replies to create_session, to a
// second create_session on a new connection, to cancel_session and to a
// third create_session, one per line. Then the same for a session whose
// password was wrong, its connection still open: the replies to
// create_session and the wrong answer, to a create_session on a new
// connection, to cancel_session on the first and to create_session on the
// new one. Then it waits to be stopped.
//
// --once logs USERNAME in once, answering every prompt with PASSWORD, and
// after a refusal (AuthenticationFailed) writes "Outcome " and the sentence
// the window shows for it.
//
// The worker's log goes to standard output.
//
// Each run writes its process id to
// RESULT_FILE.pid, so the test can stop exactly the processes it caused.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "greetd/worker.hpp"
#include "login/outcome.hpp"
#include "session.hpp"
#include "support/log.hpp"
#include "support/worker_events.hpp"

namespace {

using namespace orlune::greetd;

using orlune::testing::describe;

std::optional<WorkerEvent> next_event(EventReceiver& events) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto event = events.try_receive()) return event;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// One login: answers every prompt with `password` until the login ends.
void attempt(const CommandSender& commands, EventReceiver& events, const std::string& username,
             const std::string& password, const orlune::WaylandSession& session,
             std::vector<std::string>& seen) {
  (void)commands.send(command::StartLogin{username, session});
  while (auto event = next_event(events)) {
    seen.push_back(describe(*event));
    if (std::holds_alternative<event::Prompt>(*event)) {
      (void)commands.send(command::AnswerPrompt{orlune::Secret(password)});
    } else if (auto* refused = std::get_if<event::AuthenticationFailed>(&*event)) {
      seen.push_back("Outcome " + orlune::login::outcome_text(*refused));
      return;
    } else if (std::holds_alternative<event::SessionStarted>(*event)) {
      return;
    } else if (auto* error = std::get_if<event::Error>(&*event); error && error->ends_login) {
      return;
    }
  }
  seen.push_back("(no event)");
}

std::string describe(const std::expected<Response, IpcError>& reply) {
  if (!reply) return "IpcError " + reply.error().text();
  if (std::holds_alternative<response::Success>(*reply)) return "Success";
  if (auto* error = std::get_if<response::Error>(&*reply)) {
    return (error->error_type == ErrorType::AuthError ? "AuthError " : "Error ") +
           error->description;
  }
  return "AuthMessage " + std::get<response::AuthMessage>(*reply).auth_message;
}

std::string exchange(const orlune::UniqueFd& connection, const Request& request) {
  if (auto sent = send_request(connection.get(), request); !sent) {
    return "IpcError " + sent.error().text();
  }
  return describe(read_response(connection.get()));
}

std::vector<std::string> abandon_and_retry(const std::string& username,
                                           const std::string& wrong_password) {
  std::vector<std::string> seen;
  const char* socket_path = std::getenv("GREETD_SOCK");
  auto first = connect_to_greetd(socket_path ? socket_path : "");
  if (!first) return {"connect failed: " + first.error().text()};
  seen.push_back(exchange(*first, request::CreateSession{username}));
  first->reset();
  auto second = connect_to_greetd(socket_path);
  if (!second) return {"connect failed: " + second.error().text()};
  seen.push_back(exchange(*second, request::CreateSession{username}));
  seen.push_back(exchange(*second, request::CancelSession{}));
  seen.push_back(exchange(*second, request::CreateSession{username}));
  seen.push_back(exchange(*second, request::CancelSession{}));

  auto failed = connect_to_greetd(socket_path);
  auto other = connect_to_greetd(socket_path);
  if (!failed || !other) return {"connect failed"};
  seen.push_back(exchange(*failed, request::CreateSession{username}));
  seen.push_back(exchange(*failed, request::PostAuthMessageResponse{wrong_password}));
  seen.push_back(exchange(*other, request::CreateSession{username}));
  seen.push_back(exchange(*failed, request::CancelSession{}));
  seen.push_back(exchange(*other, request::CreateSession{username}));
  seen.push_back(exchange(*other, request::CancelSession{}));
  return seen;
}

void write_result(const std::filesystem::path& result_file, const std::vector<std::string>& seen) {
  const auto partial = result_file.string() + ".partial";
  {
    std::ofstream out(partial);
    for (const auto& line : seen) out << line << "\n";
    out << "done\n";
  }
  std::filesystem::rename(partial, result_file);
}

void wait_if_done_before(const std::filesystem::path& result_file) {
  std::ofstream(result_file.string() + ".pid") << getpid() << "\n";
  if (std::filesystem::exists(result_file)) {
    for (;;) pause();
  }
}

}  // namespace

int main(int argc, char** argv) {
  (void)orlune::log::install(orlune::log::Filter::default_filter(), false);
  if (argc == 5 && std::string(argv[1]) == "--abandon") {
    wait_if_done_before(argv[2]);
    write_result(argv[2], abandon_and_retry(argv[3], argv[4]));
    // greetd takes a greeter that ends without starting a session for a
    // failure and gives up; wait to be stopped instead.
    for (;;) pause();
  }
  if (argc == 5 && std::string(argv[1]) == "--once") {
    wait_if_done_before(argv[2]);
    auto [command_sender, command_receiver] = orlune::make_channel<WorkerCommand>();
    auto [event_sender, event_receiver] = orlune::make_channel<WorkerEvent>();
    std::thread worker(run_greetd_worker, std::move(command_receiver), std::move(event_sender));
    std::vector<std::string> seen;
    if (auto ready = next_event(event_receiver)) seen.push_back(describe(*ready));
    attempt(command_sender, event_receiver, argv[3], argv[4],
            orlune::WaylandSession{"driver", "Driver", {"/bin/true"}, false}, seen);
    // Once the worker has ended, all it had to say to greetd (a cancel)
    // has been said and logged.
    (void)command_sender.send(command::Shutdown{});
    worker.join();
    write_result(argv[2], seen);
    for (;;) pause();
  }
  if (argc < 6) {
    std::cerr << "usage: greetd_driver RESULT_FILE USERNAME WRONG_PASSWORD RIGHT_PASSWORD "
                 "SESSION_COMMAND...\n"
                 "       greetd_driver --abandon RESULT_FILE USERNAME WRONG_PASSWORD\n"
                 "       greetd_driver --once RESULT_FILE USERNAME PASSWORD\n";
    return 2;
  }
  const std::filesystem::path result_file = argv[1];
  wait_if_done_before(result_file);
  const std::string username = argv[2];
  orlune::WaylandSession session{"driver", "Driver", {argv + 5, argv + argc}, false};
  if (argc == 7 && std::string(argv[5]) == "--session-file") {
    auto discovered =
        orlune::read_session_file(argv[6], "", orlune::SessionDiscoveryPaths{}.program_directories);
    if (!discovered) {
      std::cerr << "greetd_driver: " << discovered.error().message() << "\n";
      return 2;
    }
    session = std::move(*discovered);
  }

  auto [command_sender, command_receiver] = orlune::make_channel<WorkerCommand>();
  auto [event_sender, event_receiver] = orlune::make_channel<WorkerEvent>();
  std::thread(run_greetd_worker, std::move(command_receiver), std::move(event_sender)).detach();

  std::vector<std::string> seen;
  if (auto ready = next_event(event_receiver)) seen.push_back(describe(*ready));
  attempt(command_sender, event_receiver, username, argv[3], session, seen);
  attempt(command_sender, event_receiver, username, argv[4], session, seen);

  write_result(result_file, seen);
  return 0;
}
