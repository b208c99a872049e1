#include "support/error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace orlune {

Error Error::context(std::string message) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(message));
}

Error Error::context(std::string message) && {
  causes_.insert(causes_.begin(), std::move(message_));
  message_ = std::move(message);
  return std::move(*this);
}

std::string os_error_text(int error_number) {
  // The C library's English description whatever the locale: the log and
  // the error report stay in English when the window speaks another language.
  const char* text = strerrordesc_np(error_number);
  if (text == nullptr)
    return fmt::format("Unknown error {} (os error {})", error_number, error_number);
  return fmt::format("{} (os error {})", text, error_number);
}

namespace {

// Indents every line after the first of a multi-line cause.
std::string indent_continuation(std::string_view text, std::string_view indent) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == '\n') out.append(indent);
  }
  return out;
}

}  // namespace

std::string format_error_report(const Error& error) {
  std::string report = fmt::format("Error: {}\n", error.message());
  const auto& causes = error.causes();
  if (causes.empty()) return report;
  report += "\nCaused by:\n";
  if (causes.size() == 1) {
    report += fmt::format("    {}\n", indent_continuation(causes.front(), "    "));
    return report;
  }
  for (std::size_t index = 0; index < causes.size(); ++index) {
    report += fmt::format("{:>5}: {}\n", index, indent_continuation(causes[index], "       "));
  }
  return report;
}

}  // namespace orlune
