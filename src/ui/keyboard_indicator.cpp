#include "ui/keyboard_indicator.hpp"

#include "support/log.hpp"
#include "ui/accessible_names.hpp"

#include <glibmm/i18n-lib.h>

namespace orlune::ui {

namespace {

constexpr std::string_view kLogTarget = "orlune_greeter::ui::keyboard_indicator";
// XKB's own catalogue of layout names, where a system has it translated.
constexpr const char* kLayoutNamesDomain = "xkeyboard-config";

Gtk::Label* make_layout_label() {
  auto* label = Gtk::make_managed<Gtk::Label>();
  label->add_css_class("keyboard-layout");
  return label;
}

}  // namespace

KeyboardIndicator::KeyboardIndicator(LayoutIndicator setting)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0), setting_(setting) {
  set_visible(false);
  set_valign(Gtk::Align::CENTER);
  if (setting_ == LayoutIndicator::Never) return;
  watch_ = screen::watch_keyboard_layouts(get_display());
  if (!watch_) return;
  label_ = make_layout_label();
  if (watch_->can_switch()) {
    button_ = Gtk::make_managed<Gtk::Button>();
    button_->set_name("keyboard-layout");
    button_->add_css_class("flat");
    button_->add_css_class("keyboard-layout-switch");
    button_->set_child(*label_);
    // The button's name says all its label does.
    set_accessible_hidden(*label_, true);
    button_->signal_clicked().connect([this] { watch_->switch_to_next(); });
    append(*button_);
  } else {
    label_->set_name("keyboard-layout");
    append(*label_);
  }
  watch_->on_change([this](const keyboard::KeymapLayouts& layouts) { show_layouts(layouts); });
}

// The watch goes first: it calls back into the widgets.
KeyboardIndicator::~KeyboardIndicator() { watch_.reset(); }

void KeyboardIndicator::show_layouts(const keyboard::KeymapLayouts& layouts) {
  const bool shown = keyboard::indicator_shown(setting_, layouts);
  set_visible(shown);
  if (!shown) return;
  const keyboard::LayoutLabel label = keyboard::label_of(layouts, catalogue());
  const Glib::ustring full_name = g_dgettext(kLayoutNamesDomain, label.full_name.c_str());
  // TRANSLATORS: what a screen reader says of the keyboard layout beside
  // the password entry; %1 is the layout's name, such as "German".
  const Glib::ustring description = Glib::ustring::compose(_("Keyboard layout: %1"), full_name);
  label_->set_text(label.short_name);
  Gtk::Widget& control = button_ != nullptr ? static_cast<Gtk::Widget&>(*button_) : *label_;
  set_accessible_name(control, description);
  control.set_tooltip_text(description);
  log::emit(log::Level::Debug, kLogTarget, "keyboard layout shown",
            {log::bare("layout", label.short_name), log::quoted("name", label.full_name)});
}

const keyboard::LayoutCatalogue& KeyboardIndicator::catalogue() {
  if (!catalogue_) catalogue_ = keyboard::load_layout_catalogue();
  return *catalogue_;
}

}  // namespace orlune::ui
