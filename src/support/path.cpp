/*
 * Joins paths, makes them printable as UTF-8 and finds embedded NUL bytes.
 */
#include "support/path.hpp"

#include <glib.h>

#include <memory>

namespace orlune {

std::string join_path(std::string_view directory, std::string_view component) {
  std::string path(directory);
  // An empty directory gets no slash, so "a" stays relative instead of becoming "/a".
  if (!path.empty() && !path.ends_with('/')) path.push_back('/');
  path += component;
  return path;
}

std::string printable_path(std::string_view path) {
  std::unique_ptr<gchar, decltype(&g_free)> valid(
      g_utf8_make_valid(path.data(), static_cast<gssize>(path.size())), &g_free);
  return valid.get();
}

bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace orlune
