/*
 * Carries greetd requests and replies over a connected socket. A request is visited into JSON text
 * and sent after its length; a reply's length is read first, then its payload, which is scanned
 * into a small map of known fields and built into a Response from there. Syntax, shape and field
 * errors come back as Serialization, socket trouble as Io, and a close before the length is
 * complete as Eof. No state is kept between calls, so finding the start of a frame depends on
 * earlier calls having finished theirs.
 */
#include "greetd/codec.hpp"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "support/error.hpp"

namespace orlune::greetd {

std::string IpcError::text() const {
  switch (kind) {
    case Kind::Serialization:
      return "serialization error: " + detail;
    case Kind::Io:
      return "i/o error: " + detail;
    case Kind::Eof:
      return "EOF";
    case Kind::Interrupted:
      return "interrupted";
  }
  return "EOF";
}

// ---------------------------------------------------------------------------
// Encoding

namespace {

void append(EncodedRequest& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// JSON string escaping: the short escapes where JSON has them, \u00xx for the
// other control characters, everything else (DEL and non-ASCII included)
// as raw bytes.
void append_json_string(EncodedRequest& out, std::string_view text) {
  static constexpr char hex_digits[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    // char may be signed: without this a byte such as 0xC3 would compare as negative, pass the
    // test for control characters and be escaped.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        append(out, "\\\"");
        break;
      case '\\':
        append(out, "\\\\");
        break;
      case '\b':
        append(out, "\\b");
        break;
      case '\t':
        append(out, "\\t");
        break;
      case '\n':
        append(out, "\\n");
        break;
      case '\f':
        append(out, "\\f");
        break;
      case '\r':
        append(out, "\\r");
        break;
      default:
        if (byte < 0x20) {
          const char escape[] = {
              '\\', 'u', '0', '0', hex_digits[byte >> 4], hex_digits[byte & 0xf]};
          append(out, {escape, sizeof escape});
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

void append_json_string_array(EncodedRequest& out, const std::vector<std::string>& items) {
  out.push_back('[');
  for (std::size_t index = 0; index < items.size(); ++index) {
    if (index > 0) out.push_back(',');
    append_json_string(out, items[index]);
  }
  out.push_back(']');
}

// std::visit picks the overload by the request's type, so a new alternative in Request does not
// compile until it is handled here. Caller's text goes through append_json_string; the raw
// literals are fixed JSON.
struct RequestEncoder {
  EncodedRequest& out;

  void operator()(const request::CreateSession& r) {
    append(out, R"({"type":"create_session","username":)");
    append_json_string(out, r.username);
    out.push_back('}');
  }
  void operator()(const request::PostAuthMessageResponse& r) {
    append(out, R"({"type":"post_auth_message_response","response":)");
    // An absent answer and an empty one differ on the wire: null for the first, "" for the second.
    if (r.response) {
      append_json_string(out, *r.response);
    } else {
      append(out, "null");
    }
    out.push_back('}');
  }
  void operator()(const request::StartSession& r) {
    append(out, R"({"type":"start_session","cmd":)");
    append_json_string_array(out, r.cmd);
    append(out, R"(,"env":)");
    append_json_string_array(out, r.env);
    out.push_back('}');
  }
  void operator()(const request::CancelSession&) { append(out, R"({"type":"cancel_session"})"); }
};

}  // namespace

EncodedRequest encode_request(const Request& request) {
  EncodedRequest out;
  // Short requests are built without regrowing; a block that a longer one outgrows is freed
  // through the wiping allocator.
  out.reserve(128);
  std::visit(RequestEncoder{out}, request);
  return out;
}

// ---------------------------------------------------------------------------
// Decoding

namespace {

// One occurrence of a top-level key the reply records care about.
struct FieldValue {
  std::string kind;  // "string", "integer", "map", ...
  std::string text;  // the string's value when kind is "string"
};

// Reads the reply through nlohmann's SAX interface rather than into a DOM:
// a DOM silently keeps the last of duplicate keys, and duplicates of the
// fields we use must be refused. Nested values are skipped, never stored.
class ResponseScanner {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return scalar("null"); }
  bool boolean(bool) { return scalar("boolean"); }
  bool number_integer(number_integer_t) { return scalar("integer"); }
  bool number_unsigned(number_unsigned_t) { return scalar("integer"); }
  bool number_float(number_float_t, const string_t&) { return scalar("floating point"); }
  // The SAX interface requires this, but JSON text has no binary values, so the parser does not
  // call it for our input.
  bool binary(binary_t&) { return scalar("bytes"); }
  bool string(string_t& value) {
    if (depth_ == 0) return refuse_top_level("string");
    if (depth_ == 1 && current_key_) {
      fields_[*current_key_].push_back({"string", std::move(value)});
      current_key_.reset();
    }
    return true;
  }
  // An object is the one kind accepted at depth 0. A nested one is recorded before the depth goes
  // up, while it still counts as a value of the top-level object; what it contains is then passed
  // over.
  bool start_object(std::size_t) {
    if (depth_ == 1) record_nested("map");
    ++depth_;
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) {
    if (depth_ == 0) return refuse_top_level("sequence");
    if (depth_ == 1) record_nested("sequence");
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  // An unknown top-level key clears current_key_, so its value is not filed under a known name.
  // Nested keys are ignored: in {"type":"success","x":{"type":"error"}} only the outer type
  // counts.
  bool key(string_t& name) {
    if (depth_ == 1 && is_known_field(name)) {
      current_key_ = name;
    } else if (depth_ == 1) {
      current_key_.reset();
    }
    return true;
  }
  // Returning false makes sax_parse return false, and decode_response then reports the text saved
  // here.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = describe_syntax_error(error.what());
    return false;
  }

  const std::optional<std::string>& error() const { return error_; }
  const std::map<std::string, std::vector<FieldValue>, std::less<>>& fields() const {
    return fields_;
  }

 private:
  static bool is_known_field(std::string_view name) {
    return name == "type" || name == "error_type" || name == "description" ||
           name == "auth_message_type" || name == "auth_message";
  }

  // Keeps the kind alone, with empty text, so that required_string can name it when it refuses the
  // value. A wrong type in a field the reply does not need therefore does not fail the decode.
  bool scalar(const char* kind) {
    if (depth_ == 0) return refuse_top_level(kind);
    if (depth_ == 1 && current_key_) {
      fields_[*current_key_].push_back({kind, {}});
      current_key_.reset();
    }
    return true;
  }
  void record_nested(const char* kind) {
    if (current_key_) {
      fields_[*current_key_].push_back({kind, {}});
      current_key_.reset();
    }
  }
  bool refuse_top_level(const char* kind) {
    error_ = fmt::format("invalid type: {}, expected an object", kind);
    return false;
  }

  // nlohmann writes "[json.exception.parse_error.N] parse error at line L,
  // column C: DESCRIPTION"; we want "DESCRIPTION at line L column C".
  static std::string describe_syntax_error(std::string_view what) {
    static constexpr std::string_view marker = " at line ";
    const auto at = what.find(marker);
    const auto colon = what.find(": ", at == std::string_view::npos ? 0 : at);
    if (at == std::string_view::npos || colon == std::string_view::npos) {
      // Without a position only the bracketed prefix is dropped; text that has no such prefix is
      // returned whole.
      const auto bracket = what.find("] ");
      return std::string(bracket == std::string_view::npos ? what : what.substr(bracket + 2));
    }
    std::string position(what.substr(at + marker.size(), colon - at - marker.size()));
    std::string line = position.substr(0, position.find(','));
    std::string column;
    if (auto c = position.find("column "); c != std::string::npos) column = position.substr(c + 7);
    return fmt::format("{} at line {} column {}", what.substr(colon + 2), line, column);
  }

  // 0 outside the top-level value, 1 directly inside the top-level object, more within nested
  // values.
  int depth_ = 0;
  // Set from a known top-level key until its value arrives; recording the value clears it.
  std::optional<std::string> current_key_;
  // Keeps every occurrence of a known key, so that a duplicate can be told. std::less<> allows
  // lookup by string_view without building a string.
  std::map<std::string, std::vector<FieldValue>, std::less<>> fields_;
  std::optional<std::string> error_;
};

using FieldMap = std::map<std::string, std::vector<FieldValue>, std::less<>>;

// Checks in the order missing, duplicate, wrong type, so {"type":null,"type":"success"} is a
// duplicate field, not a type error. front() relies on the scanner creating a map entry only to
// push a value into it.
std::expected<std::string, std::string> required_string(const FieldMap& fields,
                                                        std::string_view name) {
  auto found = fields.find(name);
  if (found == fields.end()) return std::unexpected(fmt::format("missing field `{}`", name));
  if (found->second.size() > 1) return std::unexpected(fmt::format("duplicate field `{}`", name));
  const FieldValue& value = found->second.front();
  if (value.kind != "string") {
    return std::unexpected(fmt::format("invalid type: {}, expected a string", value.kind));
  }
  return value.text;
}

// The match is exact, case included. A miss lists the table in its order: `Error` against the
// error types gives "unknown variant `Error`, expected one of `error`, `auth_error`".
template <typename T, std::size_t N>
std::expected<T, std::string> one_of(const std::string& value,
                                     const std::array<std::pair<std::string_view, T>, N>& table) {
  for (const auto& [name, variant] : table) {
    if (value == name) return variant;
  }
  std::string expected;
  for (const auto& [name, variant] : table) {
    expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", name);
  }
  return std::unexpected(fmt::format("unknown variant `{}`, expected one of {}", value, expected));
}

// The type decides which other fields are required. Those it does not use are not examined, so a
// success reply with a repeated description still decodes.
std::expected<Response, std::string> build_response(const FieldMap& fields) {
  static constexpr std::array<std::pair<std::string_view, int>, 3> types = {
      {{"success", 0}, {"error", 1}, {"auth_message", 2}}};
  static constexpr std::array<std::pair<std::string_view, ErrorType>, 2> error_types = {
      {{"error", ErrorType::Error}, {"auth_error", ErrorType::AuthError}}};
  static constexpr std::array<std::pair<std::string_view, AuthMessageType>, 4> message_types = {
      {{"visible", AuthMessageType::Visible},
       {"secret", AuthMessageType::Secret},
       {"info", AuthMessageType::Info},
       {"error", AuthMessageType::Error}}};

  auto type_text = required_string(fields, "type");
  if (!type_text) return std::unexpected(type_text.error());
  auto type = one_of(*type_text, types);
  if (!type) return std::unexpected(type.error());

  switch (*type) {
    case 0:
      return response::Success{};
    case 1: {
      auto error_type_text = required_string(fields, "error_type");
      if (!error_type_text) return std::unexpected(error_type_text.error());
      auto error_type = one_of(*error_type_text, error_types);
      if (!error_type) return std::unexpected(error_type.error());
      auto description = required_string(fields, "description");
      if (!description) return std::unexpected(description.error());
      return response::Error{*error_type, std::move(*description)};
    }
    // Only 2 gets here, because one_of returns nothing but values from the table. A fourth type
    // needs its own case, or it would be read as an auth_message.
    default: {
      auto kind_text = required_string(fields, "auth_message_type");
      if (!kind_text) return std::unexpected(kind_text.error());
      auto kind = one_of(*kind_text, message_types);
      if (!kind) return std::unexpected(kind.error());
      auto message = required_string(fields, "auth_message");
      if (!message) return std::unexpected(message.error());
      return response::AuthMessage{*kind, std::move(*message)};
    }
  }
}

}  // namespace

std::expected<Response, IpcError> decode_response(std::string_view payload) {
  ResponseScanner scanner;
  bool parsed = false;
  // Syntax errors arrive through the scanner's parse_error, not as exceptions; the catch turns
  // other standard exceptions from the parse into an ordinary error.
  try {
    // The last argument asks for strict parsing: text after the closing brace is an error, so a
    // payload holds exactly one value.
    parsed = nlohmann::json::sax_parse(payload.begin(), payload.end(), &scanner,
                                       nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& error) {
    return std::unexpected(IpcError::serialization(error.what()));
  }
  if (!parsed) {
    return std::unexpected(IpcError::serialization(scanner.error().value_or("invalid JSON")));
  }
  auto response = build_response(scanner.fields());
  if (!response) return std::unexpected(IpcError::serialization(std::move(response.error())));
  return std::move(*response);
}

// ---------------------------------------------------------------------------
// The socket

namespace {

// A send may take only part of the data, so the loop advances until nothing is left. MSG_NOSIGNAL
// turns a closed peer into EPIPE. On a non-blocking socket a full buffer is not waited for: EAGAIN
// comes back as Io, perhaps with part already written.
std::expected<void, IpcError> send_all(int socket_fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(socket_fd, data, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IpcError::io(os_error_text(errno)));
    }
    if (sent == 0) return std::unexpected(IpcError::io("failed to write whole buffer"));
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return {};
}

enum class Filled { Yes, PeerClosed };

// PeerClosed does not say whether some bytes had arrived before the close. After EINTR the loop
// goes back through wait_readable, so a wish to give up is noticed before the next recv.
std::expected<Filled, IpcError> receive_exact(int socket_fd, char* data, std::size_t size,
                                              const ReadableWait& wait_readable) {
  while (size > 0) {
    if (wait_readable && !wait_readable(socket_fd)) return std::unexpected(IpcError::interrupted());
    const ssize_t received = ::recv(socket_fd, data, size, 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IpcError::io(os_error_text(errno)));
    }
    if (received == 0) return Filled::PeerClosed;
    data += received;
    size -= static_cast<std::size_t>(received);
  }
  return Filled::Yes;
}

// The announced length is only a claim: the buffer grows by what actually
// arrives, so a peer announcing 4 GiB and sending little costs little.
constexpr std::size_t receive_chunk = 64 * 1024;

}  // namespace

std::expected<void, IpcError> send_request(int socket_fd, const Request& request) {
  const EncodedRequest payload = encode_request(request);
  // Checked before anything is written: the worker takes a Serialization failure to mean that the
  // stream is still in step and may send a cancel on it.
  if (payload.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(IpcError::serialization("request too long for one frame"));
  }
  const auto length = static_cast<std::uint32_t>(payload.size());
  char prefix[sizeof length];
  // Copied byte for byte, which keeps the native order: the 25-byte cancel_session payload is
  // announced as 19 00 00 00 on a little-endian machine.
  std::memcpy(prefix, &length, sizeof length);
  if (auto sent = send_all(socket_fd, prefix, sizeof prefix); !sent) return sent;
  return send_all(socket_fd, payload.data(), payload.size());
}

std::expected<Response, IpcError> read_response(int socket_fd) {
  return read_response(socket_fd, {});
}

std::expected<Response, IpcError> read_response(int socket_fd, const ReadableWait& wait_readable) {
  char prefix[sizeof(std::uint32_t)];
  auto header = receive_exact(socket_fd, prefix, sizeof prefix, wait_readable);
  if (!header) return std::unexpected(std::move(header.error()));
  if (*header == Filled::PeerClosed) return std::unexpected(IpcError::eof());
  std::uint32_t length = 0;
  std::memcpy(&length, prefix, sizeof length);

  std::string payload;
  // At the top of the loop payload.size() is exactly the number of bytes received. A length of 0
  // skips the loop, and decode_response refuses the empty text.
  while (payload.size() < length) {
    const std::size_t filled = payload.size();
    // Capped at what the frame still lacks, so the next frame stays in the socket. For 100000
    // announced bytes the first read asks for 65536 and, if all of them come, the second for
    // 34464.
    const std::size_t want = std::min<std::size_t>(length - filled, receive_chunk);
    if (wait_readable && !wait_readable(socket_fd)) return std::unexpected(IpcError::interrupted());
    payload.resize(filled + want);
    const ssize_t received = ::recv(socket_fd, payload.data() + filled, want, 0);
    if (received < 0) {
      // Saved before another call can change errno. The unfilled tail is then cut off, or a retry
      // would count it as received data.
      const int error_number = errno;
      payload.resize(filled);
      if (error_number == EINTR) continue;
      return std::unexpected(IpcError::io(os_error_text(error_number)));
    }
    // The prefix promised more bytes, so a close here is an Io failure and not Eof.
    if (received == 0) return std::unexpected(IpcError::io("failed to fill whole buffer"));
    payload.resize(filled + static_cast<std::size_t>(received));
  }
  // The frame has been consumed whole by now, so a decode error leaves the socket at the start of
  // the next one.
  return decode_response(payload);
}

}  // namespace orlune::greetd
