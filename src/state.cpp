#include "state.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>

#include <cerrno>
#include <cstdlib>

#include "support/fd.hpp"
#include "support/file.hpp"
#include "support/log.hpp"

namespace orlune {
namespace {

constexpr std::string_view kTarget = "orlune_greeter::state";

Result<std::string> read_string_key(const toml::table& document, std::string_view key) {
  const toml::node* node = document.get(key);
  if (node == nullptr) return std::unexpected(Error(fmt::format("missing key `{}`", key)));
  auto value = node->value_exact<std::string>();
  if (!value) return std::unexpected(Error(fmt::format("`{}` is not a string", key)));
  if (value->empty()) return std::unexpected(Error(fmt::format("`{}` is empty", key)));
  return *value;
}

// A TOML basic string: quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text) {
  std::string result = "\"";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      result += '\\';
      result += c;
    } else if (byte < 0x20 || byte == 0x7f) {
      result += fmt::format("\\u{:04X}", byte);
    } else {
      result += c;
    }
  }
  return result + "\"";
}

Error os_error(std::string_view action, const std::string& path, int error_number) {
  return Error(fmt::format("{} {}: {}", action, path, os_error_text(error_number)));
}

Result<void> write_replacing(const std::string& path, std::string_view content) {
  std::string temporary = path + ".XXXXXX";
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(os_error("creating a temporary file beside", path, errno));
  auto fail = [&](std::string_view action) {
    const int error_number = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(os_error(action, temporary, error_number));
  };
  // The file names an account: only the greeter's own account reads it.
  if (::fchmod(fd.get(), 0600) != 0) return fail("changing the mode of");
  if (!write_all(fd.get(), content)) return fail("writing");
  // The data reaches the disk before the name does: after a crash the old
  // file or the whole new one is there, never a torn one.
  if (::fsync(fd.get()) != 0) return fail("syncing");
  fd.reset();
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail("renaming");
  return {};
}

}  // namespace

Result<RememberedLogin> parse_state(std::string_view text) {
  toml::table document;
  try {
    document = toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(
        Error(fmt::format("TOML parse error at line {}, column {}: {}", error.source().begin.line,
                          error.source().begin.column, error.description())));
  }
  for (const auto& [key, value] : document) {
    if (key != "user" && key != "session") {
      return std::unexpected(Error(fmt::format("unexpected key `{}`", key.str())));
    }
  }
  auto user = read_string_key(document, "user");
  if (!user) return std::unexpected(user.error());
  auto session = read_string_key(document, "session");
  if (!session) return std::unexpected(session.error());
  return RememberedLogin{std::move(*user), std::move(*session)};
}

std::string format_state(const RememberedLogin& login) {
  return fmt::format(
      "# The last login on this screen, preselected at the next start. Written by "
      "orlune-greeter.\nuser = {}\nsession = {}\n",
      quoted(login.username), quoted(login.session));
}

std::optional<RememberedLogin> load_state_from(const std::string& path) {
  auto content = read_text_file(path);
  if (!content) {
    // Every machine starts without one: nothing has been remembered yet.
    if (content.error().not_found()) {
      log::info(kTarget, "no remembered login yet", {log::quoted("path", path)});
    } else {
      log::warn(kTarget, "could not read the remembered login",
                {log::quoted("path", path), log::bare("error", content.error().text())});
    }
    return std::nullopt;
  }
  auto login = parse_state(*content);
  if (!login) {
    log::warn(kTarget, "ignoring a malformed remembered login",
              {log::quoted("path", path), log::bare("error", login.error().message())});
    return std::nullopt;
  }
  log::info(kTarget, "remembered login loaded", {log::quoted("path", path)});
  return std::move(*login);
}

std::optional<RememberedLogin> load_state() { return load_state_from(std::string(kStatePath)); }

Result<void> save_state_to(const std::string& path, const RememberedLogin& login) {
  auto written = write_replacing(path, format_state(login));
  if (!written) {
    log::warn(kTarget, "could not remember the login",
              {log::quoted("path", path), log::bare("error", written.error().message())});
    return written;
  }
  log::info(kTarget, "login remembered", {log::quoted("path", path)});
  return {};
}

}  // namespace orlune
