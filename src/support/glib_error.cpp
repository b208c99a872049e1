/*
 * Copies a GError's message, or the fallback for null, then frees the error.
 */
#include "support/glib_error.hpp"

namespace orlune {

std::string take_error_text(GError* error, std::string_view fallback) {
  std::string text = error != nullptr ? std::string(error->message) : std::string(fallback);
  g_clear_error(&error);
  return text;
}

}  // namespace orlune
