/*
 * Turns lookup replies into text lines and back. Encoding escapes the free-text fields, joins them
 * with tabs and ends the line; parsing cuts at raw tabs first, unescapes each piece, then checks
 * the first field together with the field count. Nothing is kept between calls, and input that
 * breaks the format gives nullopt rather than a partial reply.
 */
#include "directory/protocol.hpp"

#include <charconv>
#include <cstdint>
#include <vector>

namespace orlune::directory {

namespace {

std::string escaped(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (char c : field) {
    // The backslash needs escaping too: otherwise a field holding a real backslash followed by t
    // would come back as a tab.
    if (c == '\\') {
      text += "\\\\";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '\n') {
      text += "\\n";
    } else {
      text += c;
    }
  }
  return text;
}

std::optional<std::string> unescaped(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      text += field[i];
      continue;
    }
    // Steps on to the escaped character; a backslash that ends the field has none, so the field is
    // refused.
    if (++i == field.size()) return std::nullopt;
    switch (field[i]) {
      case '\\':
        text += '\\';
        break;
      case 't':
        text += '\t';
        break;
      case 'n':
        text += '\n';
        break;
      default:
        return std::nullopt;
    }
  }
  return text;
}

// N tabs give N + 1 fields, so an empty line yields one empty field. Cutting before unescaping is
// what keeps an escaped tab inside its field.
std::optional<std::vector<std::string>> split_fields(std::string_view line) {
  std::vector<std::string> fields;
  for (;;) {
    const auto tab = line.find('\t');
    auto field = unescaped(line.substr(0, tab));
    if (!field) return std::nullopt;
    fields.push_back(std::move(*field));
    if (tab == std::string_view::npos) return fields;
    line.remove_prefix(tab + 1);
  }
}

std::optional<std::uint32_t> parse_uid(std::string_view text) {
  std::uint32_t uid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
  // from_chars takes no sign or leading space and reports 4294967296 as out of range; the end
  // check refuses "12x", where it stops after 12.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return uid;
}

}  // namespace

// entry.username is not written: the line carries named.username, and parse_reply fills both from
// that one field.
std::string encode_reply(const NamedReply& named) {
  const std::string user = escaped(named.username);
  if (const auto* found = std::get_if<reply::Found>(&named.reply)) {
    const AccountEntry& entry = found->entry;
    return "found\t" + user + "\t" + std::to_string(entry.uid) + "\t" + escaped(entry.gecos) +
           "\t" + escaped(entry.home) + "\t" + escaped(entry.shell) + "\n";
  }
  if (const auto* failed = std::get_if<reply::Failed>(&named.reply)) {
    return "failed\t" + user + "\t" + escaped(failed->reason) + "\n";
  }
  return "unknown\t" + user + "\n";
}

std::optional<NamedReply> parse_reply(std::string_view line) {
  auto fields = split_fields(line);
  if (!fields || fields->size() < 2 || (*fields)[1].empty()) return std::nullopt;
  const std::string& kind = (*fields)[0];
  std::string& user = (*fields)[1];
  if (kind == "unknown" && fields->size() == 2)
    return NamedReply{std::move(user), reply::Unknown{}};
  if (kind == "failed" && fields->size() == 3) {
    return NamedReply{std::move(user), reply::Failed{std::move((*fields)[2])}};
  }
  if (kind != "found" || fields->size() != 6) return std::nullopt;
  auto uid = parse_uid((*fields)[2]);
  if (!uid) return std::nullopt;
  // user is copied here because the return below still moves it into the NamedReply.
  AccountEntry entry{.username = user,
                     .uid = *uid,
                     .gecos = std::move((*fields)[3]),
                     .home = std::move((*fields)[4]),
                     .shell = std::move((*fields)[5])};
  return NamedReply{std::move(user), reply::Found{std::move(entry)}};
}

}  // namespace orlune::directory
