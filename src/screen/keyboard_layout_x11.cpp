/*
 * Reads the group names and the active group from the X server through XKB and keeps them current
 * from GDK's "xevent" signal. watch_x11_keyboard first queries the extension, whose event base
 * on_xevent needs to recognise XKB events. The constructor selects its events before it reads the
 * state, so a change in between still arrives as an event. Each event of interest refreshes
 * active_, the names or both, and ends in tell_layouts.
 */
#include "screen/keyboard_layout_x11.hpp"

#include <string>
#include <utility>
#include <vector>

#include "support/log.hpp"

// After gtkmm: the X11 headers define macros (None, Bool, Status) that
// would clash with names in its headers.
#ifdef GDK_WINDOWING_X11
#include <X11/XKBlib.h>
#include <gdk/x11/gdkx.h>
#endif

namespace orlune::screen {

#ifdef GDK_WINDOWING_X11

namespace {

constexpr std::string_view kLogTarget = "orlune_greeter::screen::keyboard_layout";

struct KeyboardDescriptionFree {
  // True frees the whole description, including the controls and names attached to it later,
  // whatever the mask says.
  void operator()(XkbDescPtr description) const { XkbFreeKeyboard(description, 0, True); }
};

// The group names of the core keyboard, as many as it has groups.
std::vector<std::string> group_names(Display* display) {
  std::unique_ptr<XkbDescRec, KeyboardDescriptionFree> description(XkbAllocKeyboard());
  if (!description) return {};
  description->dpy = display;
  // The controls carry the number of groups, the names only their atoms, so both are needed. If
  // either request fails the list is empty, which tell() passes over.
  if (XkbGetControls(display, XkbAllControlsMask, description.get()) != Success ||
      XkbGetNames(display, XkbGroupNamesMask, description.get()) != Success ||
      description->ctrls == nullptr || description->names == nullptr) {
    return {};
  }
  std::vector<std::string> names;
  // num_groups says how many groups are in use; XkbNumKbdGroups is the size of the array read
  // here.
  for (int group = 0; group < description->ctrls->num_groups && group < XkbNumKbdGroups; ++group) {
    const Atom atom = description->names->groups[group];
    char* name = atom != None ? XGetAtomName(display, atom) : nullptr;
    // A group without a name still takes a slot, so that positions match XKB's group numbers.
    names.emplace_back(name != nullptr ? name : "");
    if (name != nullptr) XFree(name);
  }
  return names;
}

class X11KeyboardWatch final : public KeyboardLayoutWatch {
 public:
  X11KeyboardWatch(GdkDisplay* display, int event_base)
      : display_(display),
        xdisplay_(gdk_x11_display_get_xdisplay(display)),
        event_base_(event_base) {
    // Added to what GDK selects, which these calls leave as it is.
    XkbSelectEventDetails(xdisplay_, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask,
                          XkbGroupStateMask);
    XkbSelectEventDetails(xdisplay_, XkbUseCoreKbd, XkbNamesNotify, XkbGroupNamesMask,
                          XkbGroupNamesMask);
    // A change of keycodes announces a new keyboard description; on_xevent then reads names and
    // group afresh.
    XkbSelectEventDetails(xdisplay_, XkbUseCoreKbd, XkbNewKeyboardNotify, XkbNKN_KeycodesMask,
                          XkbNKN_KeycodesMask);
    handler_ = g_signal_connect(display_, "xevent", G_CALLBACK(on_xevent), this);
    read_names();
    read_group();
    // No callback can be set yet, so this only stores the layouts, which on_change then hands over
    // at once.
    tell_layouts();
  }
  // The handler holds a raw pointer to this watch and must not outlive it.
  ~X11KeyboardWatch() override { g_signal_handler_disconnect(display_, handler_); }

  bool can_switch() const override { return true; }

  void switch_to_next() override {
    // Also keeps an empty list away from the modulo below.
    if (layouts_.names.size() < 2) return;
    // With three layouts and the last active, (2 + 1) % 3 = 0 goes back to the first.
    const auto next = static_cast<unsigned int>((layouts_.active + 1) % layouts_.names.size());
    // layouts_ is left alone here: the server answers with XkbStateNotify, and on_xevent tells the
    // change.
    XkbLockGroup(xdisplay_, XkbUseCoreKbd, next);
    // Xlib only queues the request above; the flush sends it now.
    XFlush(xdisplay_);
  }

 private:
  // Every X event, before GDK handles it; GDK handles it still.
  static gboolean on_xevent(GdkX11Display*, const XEvent* event, gpointer data) {
    auto* self = static_cast<X11KeyboardWatch*>(data);
    // XKB's events share a single X event type, the extension's base; xkb_type then tells them
    // apart.
    if (event->type != self->event_base_) return FALSE;
    const auto* xkb = reinterpret_cast<const XkbEvent*>(event);
    switch (xkb->any.xkb_type) {
      case XkbStateNotify:
        self->active_ = static_cast<std::size_t>(xkb->state.group);
        break;
      case XkbNamesNotify:
      case XkbNewKeyboardNotify:
        // setxkbmap: a new keymap, with names and groups of its own.
        self->read_names();
        self->read_group();
        break;
      default:
        return FALSE;
    }
    self->tell_layouts();
    return FALSE;
  }

  void read_names() { layouts_.names = group_names(xdisplay_); }

  void read_group() {
    XkbStateRec state{};
    // On failure active_ keeps its earlier value.
    if (XkbGetState(xdisplay_, XkbUseCoreKbd, &state) == Success) {
      active_ = static_cast<std::size_t>(state.group);
    }
  }

  void tell_layouts() {
    // Only the copy told is corrected: with two names, a group of 2 is told as 0, while active_
    // keeps the 2 in case more names are read.
    layouts_.active = active_ < layouts_.names.size() ? active_ : 0;
    tell(layouts_);
  }

  GdkDisplay* display_;
  Display* xdisplay_;
  int event_base_;
  gulong handler_ = 0;
  keyboard::KeymapLayouts layouts_;
  std::size_t active_ = 0;
};

}  // namespace

std::unique_ptr<KeyboardLayoutWatch> watch_x11_keyboard(GdkDisplay* display) {
  if (!GDK_IS_X11_DISPLAY(display)) return nullptr;
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  int opcode = 0, event_base = 0, error_base = 0;
  // These go in as the client's XKB version and come back as the server's.
  int major = XkbMajorVersion, minor = XkbMinorVersion;
  if (!XkbQueryExtension(xdisplay, &opcode, &event_base, &error_base, &major, &minor)) {
    log::warn(kLogTarget, "the X server has no XKB extension; the keyboard layout is not shown");
    return nullptr;
  }
  return std::make_unique<X11KeyboardWatch>(display, event_base);
}

#else

std::unique_ptr<KeyboardLayoutWatch> watch_x11_keyboard(GdkDisplay*) { return nullptr; }

#endif

}  // namespace orlune::screen
