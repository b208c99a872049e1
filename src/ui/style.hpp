#pragma once

#include <gtkmm/cssprovider.h>

#include <string>
#include <string_view>

namespace orlune::ui {

// Where the built-in stylesheets live among the program's resources, each a
// .css file beside this header compiled in from style.gresource.xml:
// style.css (the greeter's whole look), high-contrast.css and large-text.css
// (the switchable looks below).
inline constexpr std::string_view kStylesheetResources = "/org/orlune/Greeter/style/";

// The high-contrast and large-text looks on the default display, switched
// while the window shows. They lie above the user's own stylesheet: someone
// who needs them needs them whatever the look of the machine.
class SwitchableLooks {
 public:
  // Installs the looks that are on at start; without a display, nothing.
  SwitchableLooks(bool high_contrast, bool large_text);
  SwitchableLooks(const SwitchableLooks&) = delete;
  SwitchableLooks& operator=(const SwitchableLooks&) = delete;
  // Takes its looks off the display.
  ~SwitchableLooks();

  void set_high_contrast(bool on);
  void set_large_text(bool on);
  bool high_contrast() const { return high_contrast_.on; }
  bool large_text() const { return large_text_.on; }

 private:
  struct Layer {
    Glib::RefPtr<Gtk::CssProvider> provider;
    bool on = false;
  };
  static void switch_layer(Layer& layer, bool on);

  Layer high_contrast_;
  Layer large_text_;
};

// The greeter's GTK theme: GTK's default theme without the rules of widgets
// the window never shows, cut at build time, so that the start does not
// parse and match the whole of GTK's. It looks the same.
inline constexpr std::string_view kThemeName = "Orlune";

// Names the greeter's theme in GTK_THEME, where GTK looks first, unless
// GTK_THEME names a theme already. GTK reads it when its settings are
// made, as the application starts: call this before.
void choose_theme();

// Adds the stylesheet to the default display, above the theme's own rules.
// Without a display it logs a warning and installs nothing.
void install_stylesheet();

// Adds the stylesheet file at `path` to the default display above the
// built-in one, so its rules win. A file that cannot be read or holds a CSS
// error logs one warning and adds nothing. Returns whether it was added.
bool install_own_stylesheet(const std::string& path);

}  // namespace orlune::ui
