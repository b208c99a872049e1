/*
 * Puts the greeter's CSS on the default display in layers whose priorities, not the order of the
 * calls, decide which rule wins: the built-in sheet at application priority, the machine's own
 * file at user priority, and the switchable looks 100 above that. Built-in sheets come from the
 * program's resources, while the own file is parsed and checked before it reaches the display. The
 * theme is chosen separately, through the environment.
 */
#include "ui/style.hpp"

#include <fmt/format.h>
#include <gtkmm.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/file.hpp"
#include "support/log.hpp"

namespace orlune::ui {

namespace {

constexpr std::string_view kTarget = "orlune_greeter::ui::style";

void warn_own_stylesheet(const std::string& path, const std::string& error) {
  log::warn(kTarget, "could not load own stylesheet",
            {log::outside("path", path), log::outside("error", error)});
}

// Above GTK_STYLE_PROVIDER_PRIORITY_USER, where the user's own stylesheet is.
constexpr guint kSwitchableLooksPriority = GTK_STYLE_PROVIDER_PRIORITY_USER + 100;

// A built-in stylesheet by its file name, from the program's resources.
Glib::RefPtr<Gtk::CssProvider> provider_for(std::string_view file_name) {
  auto provider = Gtk::CssProvider::create();
  // For "style.css" this gives /org/orlune/Greeter/style/style.css.
  provider->load_from_resource(std::string(kStylesheetResources) + std::string(file_name));
  return provider;
}

}  // namespace

// Both sheets are loaded even when off, so a later switch only adds or removes a provider. The
// layers begin as off, so passing false here does nothing.
SwitchableLooks::SwitchableLooks(bool high_contrast, bool large_text)
    : high_contrast_{provider_for("high-contrast.css")},
      large_text_{provider_for("large-text.css")} {
  set_high_contrast(high_contrast);
  set_large_text(large_text);
}

SwitchableLooks::~SwitchableLooks() {
  set_high_contrast(false);
  set_large_text(false);
}

void SwitchableLooks::set_high_contrast(bool on) { switch_layer(high_contrast_, on); }

void SwitchableLooks::set_large_text(bool on) { switch_layer(large_text_, on); }

void SwitchableLooks::switch_layer(Layer& layer, bool on) {
  auto display = Gdk::Display::get_default();
  // Skipping an unchanged state keeps a provider from being added twice. Without a display `on`
  // stays false, so the getters tell what is installed, not what was asked for.
  if (!display || layer.on == on) return;
  if (on) {
    Gtk::StyleContext::add_provider_for_display(display, layer.provider, kSwitchableLooksPriority);
  } else {
    // Removal needs the very provider that was added, which is why the layer keeps it.
    Gtk::StyleContext::remove_provider_for_display(display, layer.provider);
  }
  layer.on = on;
}

// The final 0 leaves a value that is already set, even an empty one, untouched.
void choose_theme() { ::setenv("GTK_THEME", std::string(kThemeName).c_str(), 0); }

void install_stylesheet() {
  auto display = Gdk::Display::get_default();
  if (!display) {
    log::warn(kTarget, "no GTK display available for CSS provider");
    return;
  }
  Gtk::StyleContext::add_provider_for_display(display, provider_for("style.css"),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

bool install_own_stylesheet(const std::string& path) {
  // Without a display the built-in stylesheet has said so already.
  auto display = Gdk::Display::get_default();
  if (!display) return false;

  auto text = read_text_file(path);
  if (!text) {
    warn_own_stylesheet(path, text.error().text());
    return false;
  }

  // The first error stands for the file; a half-understood stylesheet is
  // not used at all, so the greeter keeps its built-in look.
  std::optional<std::string> first_error;
  auto provider = Gtk::CssProvider::create();
  // Connected before loading, because the errors are signalled while load_from_data runs.
  sigc::connection on_error = provider->signal_parsing_error().connect(
      [&first_error](const Glib::RefPtr<const Gtk::CssSection>& section, const Glib::Error& error) {
        if (first_error) return;
        const Gtk::CssLocation start = section->get_start_location();
        first_error = fmt::format("line {}, column {}: {}", start.get_lines() + 1,
                                  start.get_line_chars() + 1, error.what());
      });
  provider->load_from_data(*text);
  // The handler refers to the local first_error, so it must not stay connected to a provider that
  // outlives this call.
  on_error.disconnect();
  if (first_error) {
    warn_own_stylesheet(path, *first_error);
    return false;
  }
  Gtk::StyleContext::add_provider_for_display(display, provider, GTK_STYLE_PROVIDER_PRIORITY_USER);
  return true;
}

}  // namespace orlune::ui
