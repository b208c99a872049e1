#include "ui/power_menu.hpp"

#include <optional>
#include <utility>

#include "power/command.hpp"
#include "ui/accessible_names.hpp"

#include <glibmm/i18n-lib.h>

namespace orlune::ui {

namespace {

using power::PowerAction;

struct Item {
  const char* name;
  const char* label;
  // The status line's sentence when the action's command fails.
  const char* failure;
};

Item item_of(PowerAction action) {
  switch (action) {
    case PowerAction::PowerOff:
      // TRANSLATORS: the power menu's items, actions on the whole machine.
      return {"power-off", N_("Shutdown"),
              // TRANSLATORS: the status line when the command configured
              // for "Shutdown" failed (the log says why).
              N_("The computer could not be shut down.")};
    case PowerAction::Reboot:
      return {"reboot", N_("Restart"),
              // TRANSLATORS: the status line when the command configured
              // for "Restart" failed.
              N_("The computer could not be restarted.")};
    case PowerAction::Suspend:
      return {"suspend", N_("Suspend"),
              // TRANSLATORS: the status line when the command configured
              // for "Suspend" failed.
              N_("The computer could not be suspended.")};
    case PowerAction::Hibernate:
      // TRANSLATORS: a power menu item: save the session to disk and
      // switch off (suspend to disk).
      return {"hibernate", N_("Hibernate"),
              // TRANSLATORS: the status line when the command configured
              // for "Hibernate" failed.
              N_("The computer could not hibernate.")};
  }
  return {"power-off", N_("Shutdown"), N_("The computer could not be shut down.")};
}

}  // namespace

PowerMenu::PowerMenu(PowerConfig commands, const power::LogindQuestions& ask)
    : commands_(std::move(commands)),
      items_(Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4)) {
  set_name("power-menu");
  set_icon_name("system-shutdown-symbolic");
  // TRANSLATORS: tooltip of the button that opens the power menu.
  set_tooltip_text(_("Power"));
  set_accessible_name(*this, _("Power"));
  set_accessible_shortcut(*this, "F10");
  add_css_class("power-button");
  items_->set_margin(8);
  auto* popover = Gtk::make_managed<Gtk::Popover>();
  popover->set_child(*items_);
  name_popover(*popover, _("Power"));
  set_popover(*popover);
  // Nothing to offer before logind has said what the machine can do.
  set_visible(false);
  // logind may answer after the window has gone; the tracked slot then
  // does nothing.
  sigc::slot<void(power::LogindAnswers)> answered =
      sigc::track_object([this](power::LogindAnswers answers) { show_items(answers); }, *this);
  ask([answered](power::LogindAnswers answers) { answered(answers); });
}

void PowerMenu::show_items(const power::LogindAnswers& answers) {
  while (Gtk::Widget* old = items_->get_first_child()) items_->remove(*old);
  for (PowerAction action : power::offered_actions(answers, commands_)) {
    const Item item = item_of(action);
    auto* button = Gtk::make_managed<Gtk::Button>(_(item.label));
    button->set_name(item.name);
    button->set_halign(Gtk::Align::FILL);
    button->signal_clicked().connect(sigc::bind(sigc::mem_fun(*this, &PowerMenu::run), action));
    items_->append(*button);
  }
  set_visible(items_->get_first_child() != nullptr);
}

void PowerMenu::open() {
  if (!get_visible()) return;
  popup();
  if (Gtk::Widget* first = items_->get_first_child()) first->grab_focus();
}

void PowerMenu::run(PowerAction action) {
  set_items_sensitive(false);
  // The action may end after the window has gone; the tracked slots then
  // do nothing.
  sigc::slot<void()> finished = sigc::track_object([this] { set_items_sensitive(true); }, *this);
  const std::vector<std::string>& command = power::configured_command(commands_, action);
  if (command.empty()) {
    power::run_logind_action(action, [finished] { finished(); });
    return;
  }
  sigc::slot<void()> failed =
      sigc::track_object([this, action] { notice_.emit(_(item_of(action).failure)); }, *this);
  power::run_power_command(command, [finished, failed](std::optional<std::string> failure) {
    finished();
    if (failure) failed();
  });
}

void PowerMenu::set_items_sensitive(bool sensitive) {
  for (auto* item = items_->get_first_child(); item != nullptr; item = item->get_next_sibling()) {
    item->set_sensitive(sensitive);
  }
}

}  // namespace orlune::ui
