#pragma once

#include <gtkmm/cssprovider.h>

#include <string>
#include <string_view>

namespace orlune::ui {

// The greeter's whole look: a dark monospaced theme with a blue accent. The
// login window puts the classes styled here on its widgets.
inline constexpr std::string_view kStylesheet =
    "* {\n"
    "  font-family: \"JetBrainsMono Nerd Font\", \"Terminus\", monospace;\n"
    "  letter-spacing: 0;\n"
    "}\n"
    "\n"
    "window {\n"
    "  color: #dfe5ea;\n"
    "  background: #111316;\n"
    "}\n"
    "\n"
    ".background-tint {\n"
    "  background: rgba(17, 19, 22, 0.58);\n"
    "}\n"
    "\n"
    ".screen {\n"
    "  padding: 0;\n"
    "}\n"
    "\n"
    ".clock-time {\n"
    "  font-size: 64px;\n"
    "  font-weight: 500;\n"
    "  color: rgba(223, 229, 234, 0.86);\n"
    "}\n"
    "\n"
    ".clock-date {\n"
    "  font-size: 18px;\n"
    "  color: rgba(176, 191, 203, 0.82);\n"
    "}\n"
    "\n"
    ".login-panel {\n"
    "  padding: 28px;\n"
    "  border-radius: 12px;\n"
    "  background: rgba(17, 19, 22, 0.76);\n"
    "  border: 1px solid rgba(53, 144, 189, 0.18);\n"
    "  box-shadow: 0 18px 60px rgba(0, 0, 0, 0.34);\n"
    "}\n"
    "\n"
    ".avatar-frame {\n"
    "  min-width: 64px;\n"
    "  min-height: 64px;\n"
    "  border-radius: 6px;\n"
    "  background: rgba(53, 144, 189, 0.12);\n"
    "  border: 1px solid rgba(53, 144, 189, 0.28);\n"
    "}\n"
    "\n"
    ".avatar-picture {\n"
    "  min-width: 58px;\n"
    "  min-height: 58px;\n"
    "  border-radius: 4px;\n"
    "}\n"
    "\n"
    ".avatar-picture.avatar-fallback {\n"
    "  background: rgba(53, 144, 189, 0.18);\n"
    "}\n"
    "\n"
    ".display-name {\n"
    "  font-size: 22px;\n"
    "  font-weight: 600;\n"
    "  color: #dfe5ea;\n"
    "}\n"
    "\n"
    ".prompt-label {\n"
    "  color: #b0bfcb;\n"
    "  font-size: 13px;\n"
    "}\n"
    "\n"
    "entry,\n"
    "dropdown,\n"
    "button {\n"
    "  min-height: 42px;\n"
    "  border-radius: 6px;\n"
    "}\n"
    "\n"
    "entry {\n"
    "  background: rgba(17, 19, 22, 0.92);\n"
    "  border: 1px solid rgba(53, 144, 189, 0.55);\n"
    "  color: #dfe5ea;\n"
    "  caret-color: #3590bd;\n"
    "}\n"
    "\n"
    "entry:focus {\n"
    "  border-color: #3590bd;\n"
    "  box-shadow: 0 0 0 2px rgba(53, 144, 189, 0.22);\n"
    "}\n"
    "\n"
    "button.suggested-action {\n"
    "  background: #3590bd;\n"
    "  color: #111316;\n"
    "  border: 1px solid #3590bd;\n"
    "  font-weight: 700;\n"
    "}\n"
    "\n"
    "button.suggested-action:disabled,\n"
    "entry:disabled {\n"
    "  opacity: 0.55;\n"
    "}\n"
    "\n"
    ".compact-select,\n"
    ".session-select {\n"
    "  background: rgba(32, 31, 39, 0.72);\n"
    "  color: #dfe5ea;\n"
    "  border: 1px solid rgba(53, 144, 189, 0.20);\n"
    "}\n"
    "\n"
    ".status {\n"
    "  min-height: 36px;\n"
    "  color: #b0bfcb;\n"
    "  font-size: 13px;\n"
    "}\n"
    "\n"
    ".bottom-bar {\n"
    "  color: #dfe5ea;\n"
    "}\n"
    "\n"
    ".session-select {\n"
    "  min-width: 180px;\n"
    "}\n"
    // The accessibility menu's button looks like the power button beside it.
    "\n"
    ".power-button,\n"
    ".accessibility-button {\n"
    "  min-width: 42px;\n"
    "  min-height: 42px;\n"
    "  border-radius: 6px;\n"
    "  background: rgba(17, 19, 22, 0.74);\n"
    "  border: 1px solid rgba(53, 144, 189, 0.22);\n"
    "  color: #dfe5ea;\n"
    "}\n"
    // The theme's own look reaches inside the drop-downs and the power menu:
    // their inner buttons, lists and popovers would otherwise keep the
    // default light theme.
    "\n"
    "dropdown > button,\n"
    "menubutton > button {\n"
    "  background: transparent;\n"
    "  color: #dfe5ea;\n"
    "  border-color: transparent;\n"
    "  box-shadow: none;\n"
    "}\n"
    "\n"
    "dropdown > button:hover,\n"
    "dropdown > button:checked,\n"
    "menubutton > button:hover,\n"
    "menubutton > button:checked {\n"
    "  background: rgba(53, 144, 189, 0.12);\n"
    "}\n"
    "\n"
    "popover > contents,\n"
    "popover > arrow {\n"
    "  background-color: #111316;\n"
    "  color: #dfe5ea;\n"
    "  border-color: rgba(53, 144, 189, 0.28);\n"
    "}\n"
    "\n"
    "popover listview {\n"
    "  background: transparent;\n"
    "  color: #dfe5ea;\n"
    "}\n"
    "\n"
    "popover listview > row:selected {\n"
    "  background: rgba(53, 144, 189, 0.28);\n"
    "  color: #dfe5ea;\n"
    "}\n"
    "\n"
    "popover button {\n"
    "  background: transparent;\n"
    "  color: #dfe5ea;\n"
    "  border-color: transparent;\n"
    "  box-shadow: none;\n"
    "}\n"
    "\n"
    "popover button:hover {\n"
    "  background: rgba(53, 144, 189, 0.28);\n"
    "}\n"
    "\n"
    ".caps-lock-warning {\n"
    "  color: #b0bfcb;\n"
    "  font-size: 13px;\n"
    "}\n"
    // The keyboard focus in the accent, which stands out from the dark
    // controls at more than 3:1; GTK's own ring is a faint blue there.
    "\n"
    "dropdown > button:focus:focus-visible,\n"
    "menubutton > button:focus:focus-visible,\n"
    "popover button:focus:focus-visible {\n"
    "  outline: 2px solid #3590bd;\n"
    "  outline-offset: -2px;\n"
    "}\n"
    "\n"
    "switch:focus:focus-visible {\n"
    "  outline: 2px solid #3590bd;\n"
    "  outline-offset: 2px;\n"
    "}\n"
    // On the accent-blue "Log In" the ring goes around it, in the text colour.
    "\n"
    "button.suggested-action:focus:focus-visible {\n"
    "  outline: 2px solid #dfe5ea;\n"
    "  outline-offset: 2px;\n"
    "}\n";
static_assert(kStylesheet.size() == 3207);

// "High contrast": laid over the built-in stylesheet (and the user's own).
// Every text is white on black, or black on yellow, at least 7:1; the
// translucent layers turn opaque, so no wallpaper shows through text;
// borders are solid and the keyboard focus gets a thick yellow ring.
inline constexpr std::string_view kHighContrastStylesheet = R"css(window,
.background-tint,
.login-panel,
popover > contents,
popover > arrow {
  background: #000000;
  color: #ffffff;
}

.clock-time,
.clock-date,
.display-name,
.prompt-label,
.status,
.caps-lock-warning,
.bottom-bar {
  color: #ffffff;
}

.login-panel {
  border: 2px solid #ffffff;
  box-shadow: none;
}

.avatar-frame,
.avatar-picture.avatar-fallback {
  background: #000000;
  border-color: #ffffff;
}

entry,
.compact-select,
.session-select,
.power-button,
.accessibility-button {
  background: #000000;
  color: #ffffff;
  border: 2px solid #ffffff;
  box-shadow: none;
}

entry {
  caret-color: #ffff00;
}

entry > text > placeholder {
  color: #ffffff;
  opacity: 1;
}

dropdown > button,
menubutton > button,
popover listview,
popover button {
  background: #000000;
  color: #ffffff;
}

dropdown > button:hover,
dropdown > button:checked,
menubutton > button:hover,
menubutton > button:checked,
popover listview > row:selected,
popover listview > row:hover,
popover button:hover {
  background: #ffff00;
  color: #000000;
}

button.suggested-action {
  background: #ffff00;
  color: #000000;
  border: 2px solid #ffff00;
}

switch {
  background: #000000;
  border: 2px solid #ffffff;
}

switch:checked {
  background: #ffff00;
}

switch > slider {
  background: #ffffff;
  border: 2px solid #000000;
}

button.suggested-action:disabled,
entry:disabled {
  opacity: 1;
  background: #000000;
  color: #ffffff;
  border: 2px dashed #ffffff;
}

*:focus:focus-visible,
entry:focus-within {
  outline: 4px solid #ffff00;
  outline-offset: 2px;
}

entry:focus-within,
entry:focus {
  border-color: #ffff00;
}
)css";

// "Large text": laid over the built-in stylesheet, the form's text one and a
// half times its size. The clock and the date, display-sized already, grow
// by an eighth and a third, and the login panel gives up padding, so the
// window still fits the screens it fits with the built-in look: 1280 x 720
// with the clock shown, 1280 x 800 with "Other user…" too.
inline constexpr std::string_view kLargeTextStylesheet = R"css(window,
popover {
  font-size: 1.5rem;
}

.clock-time {
  font-size: 72px;
}

.clock-date {
  font-size: 24px;
}

.display-name {
  font-size: 33px;
}

.prompt-label,
.status,
.caps-lock-warning {
  font-size: 20px;
}

.login-panel {
  padding: 12px;
}
)css";

// The accessibility looks on the default display, switched while the
// window shows. They lie above the user's own stylesheet: someone who needs
// them needs them whatever the look of the machine.
class AccessibleLooks {
 public:
  // Installs the looks that are on at start; without a display, nothing.
  AccessibleLooks(bool high_contrast, bool large_text);
  AccessibleLooks(const AccessibleLooks&) = delete;
  AccessibleLooks& operator=(const AccessibleLooks&) = delete;
  // Takes its looks off the display.
  ~AccessibleLooks();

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

// Adds the stylesheet to the default display, above the theme's own rules.
// Without a display it logs a warning and installs nothing.
void install_stylesheet();

// Adds the stylesheet file at `path` to the default display above the
// built-in one, so its rules win. A file that cannot be read or holds a CSS
// error logs one warning and adds nothing. Returns whether it was added.
bool install_own_stylesheet(const std::string& path);

}  // namespace orlune::ui
