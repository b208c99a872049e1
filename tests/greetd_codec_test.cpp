/*
 * Checks the greetd wire format from both sides: requests become JSON, JSON becomes responses, and
 * each payload travels behind a 4-byte length. Tables of cases drive encode_request and
 * decode_response on plain strings first. The later tests run send_request and read_response over
 * a socket pair, where the test itself plays the peer, and cover closed peers, streams that end
 * early, an enormous announced length and signals during a read. Error texts are compared whole,
 * so a change of wording in the codec or its JSON parser shows up here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "greetd/codec.hpp"
#include "support/fd.hpp"

namespace orlune::greetd {
namespace {

using namespace std::string_literals;

// Copies the encoded bytes into a std::string, so that they can be compared with the expected
// text, zero bytes included.
std::string as_string(const EncodedRequest& bytes) { return {bytes.begin(), bytes.end()}; }

// ---------------------------------------------------------------------------
// Encoding

struct EncodeCase {
  // Becomes the last part of the test's name, so it must be unique within the table and hold only
  // letters, digits and underscores. The other case tables use their names the same way.
  const char* name;
  Request request;
  std::string expected;
};

class EncodeRequest : public ::testing::TestWithParam<EncodeCase> {};

// The comparison is byte for byte: the order of the keys and the absence of white space are part
// of what is checked, not only the meaning of the JSON.
TEST_P(EncodeRequest, WritesCompactJsonWithTypeFirst) {
  EXPECT_EQ(as_string(encode_request(GetParam().request)), GetParam().expected);
}

// In the raw strings a backslash is a real byte of the output, so \n there means two characters on
// the wire. The cases with bytes above 0x7e use ordinary literals, since a raw string does not
// take \x escapes. The zero byte is appended separately because a plain C string would end at it.
// An absent answer must become null and an empty one "", as the two are different replies.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeRequest,
    ::testing::Values(
        EncodeCase{"create_session", request::CreateSession{"user1"},
                   R"({"type":"create_session","username":"user1"})"},
        EncodeCase{"quote_and_newline", request::CreateSession{"a\"b\nc"},
                   R"({"type":"create_session","username":"a\"b\nc"})"},
        EncodeCase{"non_ascii_is_raw_utf8", request::CreateSession{"j\xc3\xbcrgen\xe2\x82\xac"},
                   "{\"type\":\"create_session\",\"username\":\"j\xc3\xbcrgen\xe2\x82\xac\"}"},
        EncodeCase{"short_escapes", request::CreateSession{"\b\t\n\f\r\\"},
                   R"({"type":"create_session","username":"\b\t\n\f\r\\"})"},
        EncodeCase{"other_controls_as_lower_hex", request::CreateSession{"\x01\x0b\x1f"s + '\0'},
                   R"({"type":"create_session","username":"\u0001\u000b\u001f\u0000"})"},
        EncodeCase{"del_and_slash_unescaped", request::CreateSession{"a/b\x7f"},
                   "{\"type\":\"create_session\",\"username\":\"a/b\x7f\"}"},
        EncodeCase{"answer", request::PostAuthMessageResponse{"hunter2"},
                   R"({"type":"post_auth_message_response","response":"hunter2"})"},
        EncodeCase{"empty_answer", request::PostAuthMessageResponse{""},
                   R"({"type":"post_auth_message_response","response":""})"},
        EncodeCase{"absent_answer", request::PostAuthMessageResponse{std::nullopt},
                   R"({"type":"post_auth_message_response","response":null})"},
        EncodeCase{
            "start_session", request::StartSession{{"/usr/bin/sway"}, {"XDG_SESSION_TYPE=wayland"}},
            R"({"type":"start_session","cmd":["/usr/bin/sway"],"env":["XDG_SESSION_TYPE=wayland"]})"},
        EncodeCase{"start_session_keeps_elements_whole",
                   request::StartSession{{"/usr/bin/env", "-u", "A B\t\"c\""}, {}},
                   R"({"type":"start_session","cmd":["/usr/bin/env","-u","A B\t\"c\""],"env":[]})"},
        EncodeCase{"start_session_empty_arrays", request::StartSession{{}, {}},
                   R"({"type":"start_session","cmd":[],"env":[]})"},
        EncodeCase{"cancel_session", request::CancelSession{}, R"({"type":"cancel_session"})"}),
    [](const auto& instance) { return std::string(instance.param.name); });

// ---------------------------------------------------------------------------
// Decoding

struct DecodeCase {
  const char* name;
  std::string payload;
  Response expected;
};

// Payloads that must decode. The sibling fixture DecodeInvalid takes those that must fail, so a
// case belongs to exactly one of the two tables.
class DecodeValid : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeValid, BuildsTheResponse) {
  auto response = decode_response(GetParam().payload);
  // Reading the value of a std::expected that holds an error is undefined, so the test has to stop
  // here rather than go on.
  ASSERT_TRUE(response.has_value()) << response.error().text();
  EXPECT_EQ(*response, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeValid,
    ::testing::Values(
        DecodeCase{"success", R"({"type":"success"})", response::Success{}},
        DecodeCase{
            "success_ignores_every_other_key",
            R"({"extra":1,"type":"success","description":5,"description":[],"x":{"type":1}})",
            response::Success{}},
        DecodeCase{"type_last", R"({"description":"x","type":"error","error_type":"auth_error"})",
                   response::Error{ErrorType::AuthError, "x"}},
        DecodeCase{"error_error", R"({"type":"error","error_type":"error","description":"no"})",
                   response::Error{ErrorType::Error, "no"}},
        DecodeCase{
            "error_ignores_message_fields",
            R"({"type":"error","auth_message":1,"auth_message":2,"error_type":"error","description":""})",
            response::Error{ErrorType::Error, ""}},
        DecodeCase{
            "visible",
            R"({"type":"auth_message","auth_message_type":"visible","auth_message":"Login:"})",
            response::AuthMessage{AuthMessageType::Visible, "Login:"}},
        DecodeCase{
            "secret",
            R"({"auth_message":"Password:","auth_message_type":"secret","type":"auth_message"})",
            response::AuthMessage{AuthMessageType::Secret, "Password:"}},
        DecodeCase{"info",
                   R"({"type":"auth_message","auth_message_type":"info","auth_message":"hi"})",
                   response::AuthMessage{AuthMessageType::Info, "hi"}},
        DecodeCase{
            "error_message",
            R"({"type":"auth_message","auth_message_type":"error","auth_message":"bad","error_type":7})",
            response::AuthMessage{AuthMessageType::Error, "bad"}},
        DecodeCase{
            "escapes_and_surrogate_pair",
            R"({"type":"auth_message","auth_message_type":"info","auth_message":"a\"\\\/\n\u00e9\ud83d\ude00"})",
            response::AuthMessage{AuthMessageType::Info, "a\"\\/\n\xc3\xa9\xf0\x9f\x98\x80"}},
        DecodeCase{"raw_utf8",
                   "{\"type\":\"error\",\"error_type\":\"error\",\"description\":\"\xc3\xa9\"}",
                   response::Error{ErrorType::Error, "\xc3\xa9"}},
        DecodeCase{"white_space_around", " \t\r\n{ \"type\" : \"success\" }\n\r\t ",
                   response::Success{}},
        DecodeCase{
            "deep_nesting_in_ignored_key",
            "{\"type\":\"success\",\"x\":" + std::string(5000, '[') + std::string(5000, ']') + "}",
            response::Success{}}),
    [](const auto& instance) { return std::string(instance.param.name); });

struct DecodeFailure {
  const char* name;
  std::string payload;
  std::string text;  // the whole IpcError text
};

class DecodeInvalid : public ::testing::TestWithParam<DecodeFailure> {};

// Both the kind and the full text count: malformed JSON and well-formed JSON of the wrong shape
// share the kind Serialization, and only the text tells them apart.
TEST_P(DecodeInvalid, FailsWithSerialization) {
  auto response = decode_response(GetParam().payload);
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().kind, IpcError::Kind::Serialization);
  EXPECT_EQ(response.error().text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeInvalid,
    ::testing::Values(
        DecodeFailure{"empty", "",
                      "serialization error: syntax error while parsing value - unexpected end of "
                      "input; expected '[', '{', or a literal at line 1 column 1"},
        DecodeFailure{"no_type", "{}", "serialization error: missing field `type`"},
        DecodeFailure{"missing_description", R"({"type":"error","error_type":"auth_error"})",
                      "serialization error: missing field `description`"},
        DecodeFailure{"missing_error_type", R"({"type":"error","description":"x"})",
                      "serialization error: missing field `error_type`"},
        DecodeFailure{"missing_auth_message",
                      R"({"type":"auth_message","auth_message_type":"info"})",
                      "serialization error: missing field `auth_message`"},
        DecodeFailure{"unknown_message_type",
                      R"({"type":"auth_message","auth_message_type":"prompt","auth_message":"x"})",
                      "serialization error: unknown variant `prompt`, expected one of `visible`, "
                      "`secret`, `info`, `error`"},
        DecodeFailure{"unknown_error_type",
                      R"({"type":"error","error_type":"fatal","description":"x"})",
                      "serialization error: unknown variant `fatal`, expected one of `error`, "
                      "`auth_error`"},
        DecodeFailure{"unknown_type", R"({"type":"hello"})",
                      "serialization error: unknown variant `hello`, expected one of `success`, "
                      "`error`, `auth_message`"},
        DecodeFailure{"type_is_case_sensitive", R"({"type":"Success"})",
                      "serialization error: unknown variant `Success`, expected one of `success`, "
                      "`error`, `auth_message`"},
        DecodeFailure{"duplicate_type", R"({"type":"success","type":"success"})",
                      "serialization error: duplicate field `type`"},
        DecodeFailure{
            "duplicate_description",
            R"({"type":"error","error_type":"error","description":"a","description":"b"})",
            "serialization error: duplicate field `description`"},
        DecodeFailure{"type_is_a_number", R"({"type":1})",
                      "serialization error: invalid type: integer, expected a string"},
        DecodeFailure{"description_is_null",
                      R"({"type":"error","error_type":"error","description":null})",
                      "serialization error: invalid type: null, expected a string"},
        DecodeFailure{"message_is_an_object",
                      R"({"type":"auth_message","auth_message_type":"info","auth_message":{}})",
                      "serialization error: invalid type: map, expected a string"},
        DecodeFailure{"not_an_object", "[1]",
                      "serialization error: invalid type: sequence, expected an object"},
        DecodeFailure{"second_value", "{\"type\":\"success\"}\n\n  {}",
                      "serialization error: syntax error while parsing value - unexpected '{'; "
                      "expected end of input at line 3 column 3"},
        DecodeFailure{"truncated", R"({"type":"succ)",
                      "serialization error: syntax error while parsing value - invalid string: "
                      "missing closing quote; last read: '\"succ' at line 1 column 14"},
        DecodeFailure{"ill_formed_utf8", "{\"type\":\"\xff\"}",
                      "serialization error: syntax error while parsing value - invalid string: "
                      "ill-formed UTF-8 byte; last read: '\"\xff' at line 1 column 10"}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Serialization and i/o errors put a prefix before their detail; the end of the stream has no
// detail and is the bare word.
TEST(IpcErrorText, HasTheThreeForms) {
  EXPECT_EQ(IpcError::serialization("x at line 1 column 2").text(),
            "serialization error: x at line 1 column 2");
  EXPECT_EQ(IpcError::io("Broken pipe (os error 32)").text(),
            "i/o error: Broken pipe (os error 32)");
  EXPECT_EQ(IpcError::eof().text(), "EOF");
}

// ---------------------------------------------------------------------------
// On a socket

struct SocketPair {
  // Given to the code under test; the test reads and writes at the far end as the peer. Resetting
  // far closes it, which is how the tests end the stream.
  UniqueFd near;
  UniqueFd far;
  SocketPair() {
    int fds[2];
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    near.reset(fds[0]);
    far.reset(fds[1]);
  }
};

// Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into an
// error that the assertion can report, where SIGPIPE would end the whole test program. It blocks
// once the socket buffer is full, so large data needs a reader running at the same time.
void write_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ASSERT_GT(written, 0) << std::strerror(errno);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Waits until size bytes have arrived, and returns fewer only when the peer closes or recv fails.
// While the other end stays open, asking for more than was sent blocks for good.
std::string read_available(int fd, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t got = ::recv(fd, bytes.data() + filled, size - filled, 0);
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

// Copies the number in the machine's own byte order. On a little-endian machine 18 becomes 12 00
// 00 00.
std::string length_prefix(std::uint32_t length) {
  std::string bytes(4, '\0');
  std::memcpy(bytes.data(), &length, 4);
  return bytes;
}

// The length counts the payload's bytes alone, without the four of the prefix itself.
std::string frame(std::string_view payload) {
  return length_prefix(static_cast<std::uint32_t>(payload.size())) + std::string(payload);
}

TEST(SendRequest, WritesLengthInBytesThenPayload) {
  SocketPair pair;
  const std::string name = "j\xc3\xbcrgen";  // 6 characters, 7 bytes
  ASSERT_TRUE(send_request(pair.near.get(), request::CreateSession{name}).has_value());
  // 37 bytes before the name, 7 for the name and 2 after it make 46, which is 0x2e. A length
  // counted in characters would be 45 and leave the closing brace outside the frame.
  const std::string payload = R"({"type":"create_session","username":")" + name + "\"}";
  const std::string written = read_available(pair.far.get(), 4 + payload.size());
  EXPECT_EQ(written.substr(0, 4), "\x2e\0\0\0"s);  // 46 bytes, little-endian
  EXPECT_EQ(written.substr(4), payload);
}

// The default action of SIGPIPE would end the test program, so merely reaching the assertions is
// part of the check.
TEST(SendRequest, ClosedPeerIsBrokenPipeNotSignal) {
  SocketPair pair;
  pair.far.reset();
  auto sent = send_request(pair.near.get(), request::CancelSession{});
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().text(), "i/o error: Broken pipe (os error 32)");
}

TEST(ReadResponse, ReadsOneFrameAndNothingPastIt) {
  SocketPair pair;
  // Both frames and the tail are in the socket before the first read. A reader that received more
  // than its own frame would swallow the start of the next one, and the second read or the final
  // "rest" would fail.
  write_bytes(pair.far.get(),
              frame(R"({"type":"success"})") +
                  frame(R"({"type":"error","error_type":"error","description":"d"})") + "rest");
  auto first = read_response(pair.near.get());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, Response{response::Success{}});
  auto second = read_response(pair.near.get());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, Response(response::Error{ErrorType::Error, "d"}));
  EXPECT_EQ(read_available(pair.near.get(), 4), "rest");
}

TEST(ReadResponse, PayloadLargerThanOneReceiveArrivesWhole) {
  SocketPair pair;
  const std::string description(300 * 1024, 'd');
  const std::string payload =
      R"({"type":"error","error_type":"error","description":")" + description + "\"}";
  // Writing 300 KiB may block until somebody reads, so the writer needs its own thread; on a
  // single thread the test could wait for itself.
  std::thread writer([&] { write_bytes(pair.far.get(), frame(payload)); });
  auto response = read_response(pair.near.get());
  // Joined before the assertion: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable terminates the program.
  writer.join();
  ASSERT_TRUE(response.has_value()) << response.error().text();
  EXPECT_EQ(std::get<response::Error>(*response).description, description);
}

struct TruncatedCase {
  const char* name;
  // Everything the peer sends before it closes. These are raw bytes, so a case that needs a length
  // prefix has to supply it.
  std::string bytes_before_close;
  std::string text;
};

class ReadResponseTruncated : public ::testing::TestWithParam<TruncatedCase> {};

TEST_P(ReadResponseTruncated, ReportsWhereTheStreamEnded) {
  SocketPair pair;
  write_bytes(pair.far.get(), GetParam().bytes_before_close);
  // Bytes already sent stay readable after the close, so the reader first gets them and then the
  // end of the stream.
  pair.far.reset();
  auto response = read_response(pair.near.get());
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error().text(), GetParam().text);
}

// The dividing line is the complete length prefix. An end after 0 or 2 of its 4 bytes is EOF; once
// 18 is announced, an end after 0 or 7 payload bytes is an i/o error. A length of zero is a
// complete frame, so its empty payload reaches the parser and fails there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadResponseTruncated,
    ::testing::Values(
        TruncatedCase{"between_frames", "", "EOF"},
        TruncatedCase{"inside_the_length", "\x05\x00"s, "EOF"},
        TruncatedCase{"inside_the_payload", length_prefix(18) + "{\"type\"",
                      "i/o error: failed to fill whole buffer"},
        TruncatedCase{"right_after_the_length", length_prefix(18),
                      "i/o error: failed to fill whole buffer"},
        TruncatedCase{"zero_length_frame", length_prefix(0),
                      "serialization error: syntax error while parsing value - unexpected end of "
                      "input; expected '[', '{', or a literal at line 1 column 1"},
        TruncatedCase{"trailing_newline_is_fine_but_second_value_is_not",
                      frame("{\"type\":\"success\"}\n1"),
                      "serialization error: syntax error while parsing value - unexpected number "
                      "literal; expected end of input at line 2 column 1"}),
    [](const auto& instance) { return std::string(instance.param.name); });

// A peer announcing 4 GiB and then sending a little must cost a little: the
// check runs in a child whose address space is capped well below 4 GiB.
TEST(ReadResponse, HugeLengthPrefixDoesNotAllocateIt) {
  // The address-space limit and the peak memory figure apply to a whole process, so a child keeps
  // them away from the other tests. It reports through its exit status, as a failed assertion
  // recorded in the child would not reach the parent.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitizers reserve terabytes of address space for their shadow, so an
    // address-space limit cannot be set; the resident-size check below
    // still catches a 4 GiB buffer.
    constexpr bool limit_address_space = false;
#else
    constexpr bool limit_address_space = true;
#endif
    if (limit_address_space) {
      // 512 MiB for both the soft and the hard limit, against an announced length of 4 GiB less
      // one byte. Reserving the full length at once cannot succeed under it.
      rlimit limit{512UL << 20, 512UL << 20};
      setrlimit(RLIMIT_AS, &limit);
    }
    int fds[2];
    // Status 3 marks a failed setup, and 1 further down a failed check. _exit skips the exit
    // handlers and stream buffers that the child copied from the test program.
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) _exit(3);
    std::thread writer([&] {
      std::string bytes = length_prefix(0xffffffffu) + std::string(2 << 20, 'x');
      std::string_view rest = bytes;
      while (!rest.empty()) {
        ssize_t written = ::send(fds[1], rest.data(), rest.size(), MSG_NOSIGNAL);
        if (written <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(written));
      }
      // Ends the stream after 2 MiB of payload. Without the close the reader would go on waiting
      // for the rest of the 4 GiB.
      close(fds[1]);
    });
    auto response = read_response(fds[0]);
    writer.join();
    const bool as_documented =
        !response && response.error().text() == "i/o error: failed to fill whole buffer";
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // The limit is 524288 KiB, or 512 MiB. Resident size counts pages in memory, so this catches a
    // huge buffer that was filled even where no address-space limit is set.
    const bool stayed_small = usage.ru_maxrss < 512L * 1024;  // KiB
    _exit(as_documented && stayed_small ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // An exit status exists only if the child ended by itself; a child that aborted, for instance on
  // an uncaught exception, is reported by its signal instead.
  ASSERT_TRUE(WIFEXITED(status)) << "child died of signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A signal landing while the reader is blocked must not end the read.
TEST(ReadResponse, RetriesWhenInterruptedBySignal) {
  struct sigaction action {};
  // The handler does nothing but has to exist: the default action of SIGUSR1 ends the process, and
  // an ignored signal would not interrupt recv.
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: recv returns EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  SocketPair pair;
  std::atomic<bool> done = false;
  // Starts as an error, so the test can pass only if the reader stored a real response. The main
  // thread reads it only after the join.
  std::expected<Response, IpcError> result = std::unexpected(IpcError::eof());
  std::thread reader([&] {
    result = read_response(pair.near.get());
    done = true;
  });
  const pthread_t reader_handle = reader.native_handle();
  // Up to 20 signals, 2 ms apart, while nothing has been sent: these reach the reader as it waits
  // for the length. The loop stops early if the reader has already returned.
  for (int i = 0; i < 20 && !done; ++i) {
    pthread_kill(reader_handle, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The length alone moves the reader on to waiting for 18 payload bytes, so the second round of
  // signals tests that wait as well.
  write_bytes(pair.far.get(), length_prefix(18));
  for (int i = 0; i < 20 && !done; ++i) {
    pthread_kill(reader_handle, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  write_bytes(pair.far.get(), R"({"type":"success"})");
  reader.join();
  // Put back only after the join, when no further signal is sent; before that, a late SIGUSR1
  // could meet the default action.
  sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(*result, Response{response::Success{}});
}

}  // namespace
}  // namespace orlune::greetd
