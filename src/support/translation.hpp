#pragma once

#include <string>

namespace orlune {

// Takes the locale from the environment (LC_ALL, LC_MESSAGES, LANG and
// GNU's LANGUAGE list) and has the window's texts looked up in the
// catalogues under `catalogue_dir` (<dir>/<language>/LC_MESSAGES/*.mo).
// Call once, before any thread or window exists.
void use_environment_locale(const std::string& catalogue_dir);

}  // namespace orlune
