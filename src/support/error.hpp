#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orlune {

// A failure as a value: the outermost message and the chain of causes below
// it, outermost first. A caller that adds context pushes the old message down
// into the causes.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  // Wraps this error under a new outer message.
  [[nodiscard]] Error context(std::string message) const&;
  [[nodiscard]] Error context(std::string message) &&;

  const std::string& message() const { return message_; }
  const std::vector<std::string>& causes() const { return causes_; }

 private:
  std::string message_;
  std::vector<std::string> causes_;
};

template <typename T>
using Result = std::expected<T, Error>;

// The C library's text for an errno value followed by " (os error N)".
std::string os_error_text(int error_number);

// The report printed on standard error when startup fails.
std::string format_error_report(const Error& error);

}  // namespace orlune
