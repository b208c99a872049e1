#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/secret.hpp"

// greetd's IPC on a connected Unix stream socket: every message is a 32-bit
// native-endian payload length followed by one JSON value.
namespace orlune::greetd {

namespace request {
struct CreateSession {
  std::string username;
};
// Borrows the answer instead of copying it, so a password is not duplicated
// just to be written; absent is written as null.
struct PostAuthMessageResponse {
  std::optional<std::string_view> response;
};
struct StartSession {
  std::vector<std::string> cmd;
  std::vector<std::string> env;
};
struct CancelSession {};
}  // namespace request

using Request = std::variant<request::CreateSession, request::PostAuthMessageResponse,
                             request::StartSession, request::CancelSession>;

enum class ErrorType { Error, AuthError };
enum class AuthMessageType { Visible, Secret, Info, Error };

namespace response {
struct Success {
  bool operator==(const Success&) const = default;
};
struct Error {
  ErrorType error_type;
  std::string description;
  bool operator==(const Error&) const = default;
};
struct AuthMessage {
  AuthMessageType auth_message_type;
  std::string auth_message;
  bool operator==(const AuthMessage&) const = default;
};
}  // namespace response

using Response = std::variant<response::Success, response::Error, response::AuthMessage>;

// How one write or one read failed.
struct IpcError {
  // Interrupted: the reader gave up waiting (the greeter is quitting); the
  // frame may be half read.
  enum class Kind { Serialization, Io, Eof, Interrupted };
  Kind kind;
  std::string detail;  // empty for Eof

  static IpcError serialization(std::string detail) {
    return {Kind::Serialization, std::move(detail)};
  }
  static IpcError io(std::string detail) { return {Kind::Io, std::move(detail)}; }
  static IpcError eof() { return {Kind::Eof, {}}; }
  static IpcError interrupted() { return {Kind::Interrupted, {}}; }

  // "serialization error: ...", "i/o error: ...", "EOF" or "interrupted".
  std::string text() const;
  bool operator==(const IpcError&) const = default;
};

// Payload bytes of an encoded request. Wiped when freed: an answer to a
// password prompt passes through here.
using EncodedRequest = std::vector<char, WipingAllocator<char>>;

// The compact JSON text of a request, "type" first.
EncodedRequest encode_request(const Request& request);

// Decodes one reply payload.
std::expected<Response, IpcError> decode_response(std::string_view payload);

// Writes one request as a frame. Never raises SIGPIPE.
std::expected<void, IpcError> send_request(int socket_fd, const Request& request);

// Reads exactly one frame and decodes it. Reads nothing past the frame.
std::expected<Response, IpcError> read_response(int socket_fd);

// Called before each read from the socket; returns once it can be read
// without blocking, or false to give the read up (IpcError::interrupted).
using ReadableWait = std::function<bool(int socket_fd)>;

// The same, waiting through `wait_readable` (which may be empty: block).
std::expected<Response, IpcError> read_response(int socket_fd, const ReadableWait& wait_readable);

}  // namespace orlune::greetd
