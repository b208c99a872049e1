#include "support/translation.hpp"

#include <libintl.h>

#include <clocale>

namespace orlune {

void use_environment_locale(const std::string& catalogue_dir) {
  std::setlocale(LC_ALL, "");
  bindtextdomain(GETTEXT_PACKAGE, catalogue_dir.c_str());
  // GTK takes UTF-8 whatever the locale's own character set is.
  bind_textdomain_codeset(GETTEXT_PACKAGE, "UTF-8");
  textdomain(GETTEXT_PACKAGE);
}

}  // namespace orlune
