#pragma once

#include <glib.h>

#include <string>
#include <string_view>

namespace orlune {

// The message of a GLib error, which is freed; `fallback` when there is
// none.
std::string take_error_text(GError* error, std::string_view fallback);

}  // namespace orlune
