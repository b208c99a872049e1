#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "users.hpp"

// What the account lookup program says of each login name it is given, one
// line a name, as it answers: the account's passwd fields, that the name is
// unknown, or why it could not be looked up. Fields are separated by tabs;
// a tab, a line feed or a backslash inside one is written \t, \n or \\, so
// that every byte of a name or a GECOS field comes through as it is.
namespace orlune::directory {

namespace reply {
// The lookup knows the account.
struct Found {
  AccountEntry entry;
  bool operator==(const Found&) const = default;
};
// The lookup answered that it knows no such name.
struct Unknown {
  bool operator==(const Unknown&) const = default;
};
// The lookup failed ("No such file or directory (os error 2)" from a
// directory module that is unavailable), or gave no answer in time.
struct Failed {
  std::string reason;
  bool operator==(const Failed&) const = default;
};
}  // namespace reply

using Reply = std::variant<reply::Found, reply::Unknown, reply::Failed>;

struct NamedReply {
  std::string username;
  Reply reply;
  bool operator==(const NamedReply&) const = default;
};

// One line, its line feed included.
std::string encode_reply(const NamedReply& reply);

// A line without its line feed; none when it is not a reply.
std::optional<NamedReply> parse_reply(std::string_view line);

}  // namespace orlune::directory
