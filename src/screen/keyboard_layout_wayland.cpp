/*
 * Binds a seat and a keyboard on GDK's connection and turns their events into layout names and an
 * active index. The events form a chain: the registry announces a seat, the seat's capabilities
 * lead to a keyboard, and the keyboard sends its keymap and modifiers. The keymap fills
 * layouts_.names and the modifiers set group_; both end in tell_layouts, which hands the result to
 * the base class. The listeners hold a raw pointer to the watch, so it must stay at one address
 * while its proxies live.
 */
#include "screen/keyboard_layout_wayland.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "support/fd.hpp"
#include "support/log.hpp"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>
#endif

namespace orlune::screen {

#ifdef GDK_WINDOWING_WAYLAND

namespace {

constexpr std::string_view kLogTarget = "orlune_greeter::screen::keyboard_layout";

// Version 5 gives wl_seat and wl_keyboard their release requests; nothing
// newer is needed.
constexpr std::uint32_t kSeatVersion = 5;

struct RegistryDelete {
  void operator()(wl_registry* registry) const { wl_registry_destroy(registry); }
};
struct SeatDelete {
  void operator()(wl_seat* seat) const {
    // Sending a request that the bound version lacks is a protocol error, so an older seat is only
    // destroyed on the client's side.
    if (wl_seat_get_version(seat) >= WL_SEAT_RELEASE_SINCE_VERSION) {
      wl_seat_release(seat);
    } else {
      wl_seat_destroy(seat);
    }
  }
};
struct KeyboardDelete {
  void operator()(wl_keyboard* keyboard) const {
    // A keyboard inherits its version from the seat it came from, so the version bound in
    // on_global decides this branch too.
    if (wl_keyboard_get_version(keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
      wl_keyboard_release(keyboard);
    } else {
      wl_keyboard_destroy(keyboard);
    }
  }
};
struct ContextDelete {
  void operator()(xkb_context* context) const { xkb_context_unref(context); }
};

// The keymap the compositor shares, mapped for reading.
class MappedKeymap {
 public:
  // The mapping stays valid after the descriptor is closed. A failed one, as for a size of 0,
  // leaves MAP_FAILED in data_, which text() and the destructor both check.
  MappedKeymap(int fd, std::size_t size)
      : size_(size), data_(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0)) {}
  MappedKeymap(const MappedKeymap&) = delete;
  MappedKeymap& operator=(const MappedKeymap&) = delete;
  ~MappedKeymap() {
    if (data_ != MAP_FAILED) ::munmap(data_, size_);
  }
  // The keymap's text, without the NUL the compositor ends it with.
  std::string_view text() const {
    if (data_ == MAP_FAILED) return {};
    const auto* begin = static_cast<const char*>(data_);
    // Bounded by size_, so text without a NUL is not read past the mapping's length. The view is
    // valid only as long as this object.
    return {begin, ::strnlen(begin, size_)};
  }

 private:
  std::size_t size_;
  void* data_;
};

// Every layout's name, in group order, from the keymap's text.
std::optional<std::vector<std::string>> layout_names(xkb_context* context, std::string_view text) {
  xkb_keymap* keymap = xkb_keymap_new_from_buffer(
      context, text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  // Absent means the text did not compile, which on_keymap tells apart from a keymap that has no
  // layouts.
  if (keymap == nullptr) return std::nullopt;
  std::vector<std::string> names;
  const xkb_layout_index_t count = xkb_keymap_num_layouts(keymap);
  for (xkb_layout_index_t index = 0; index < count; ++index) {
    const char* name = xkb_keymap_layout_get_name(keymap, index);
    // An unnamed layout keeps its place as an empty string, so that a group number still indexes
    // the right name: "English (US)", unnamed, "German" gives three entries, with German at 2.
    names.emplace_back(name != nullptr ? name : "");
  }
  xkb_keymap_unref(keymap);
  return names;
}

class WaylandKeyboardWatch final : public KeyboardLayoutWatch {
 public:
  // The context gets no include paths and takes no default names from the environment: the keymap
  // comes as text from the compositor, not from this machine's files.
  explicit WaylandKeyboardWatch(wl_display* display)
      : context_(xkb_context_new(static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES |
                                                                XKB_CONTEXT_NO_ENVIRONMENT_NAMES))),
        registry_(wl_display_get_registry(display)) {
    // On GDK's default queue: GDK dispatches these events on the main
    // thread with its own, so nothing here blocks or polls.
    wl_registry_add_listener(registry_.get(), &kRegistryListener, this);
  }

  bool can_switch() const override { return false; }
  void switch_to_next() override {}

 private:
  static void on_global(void* data, wl_registry* registry, std::uint32_t name,
                        const char* interface, std::uint32_t version) {
    auto* self = static_cast<WaylandKeyboardWatch*>(data);
    // The first seat: a login screen has one.
    if (self->seat_ || std::strcmp(interface, wl_seat_interface.name) != 0) return;
    // Binding above the version announced would be a protocol error, hence the smaller of the two:
    // 9 announced binds 5, 3 announced binds 3.
    self->seat_.reset(static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, kSeatVersion))));
    wl_seat_add_listener(self->seat_.get(), &kSeatListener, self);
  }
  static void on_global_remove(void*, wl_registry*, std::uint32_t) {}

  static void on_capabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    auto* self = static_cast<WaylandKeyboardWatch*>(data);
    const bool has_keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
    // The event carries the full set of capabilities and comes again whenever it changes, so a
    // keyboard already held is kept, not bound twice.
    if (has_keyboard && !self->keyboard_) {
      self->keyboard_.reset(wl_seat_get_keyboard(seat));
      wl_keyboard_add_listener(self->keyboard_.get(), &kKeyboardListener, self);
    } else if (!has_keyboard) {
      // The names and group last received stay until a new keyboard's events replace them.
      self->keyboard_.reset();
    }
  }
  static void on_seat_name(void*, wl_seat*, const char*) {}

  static void on_keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd,
                        std::uint32_t size) {
    auto* self = static_cast<WaylandKeyboardWatch*>(data);
    // The descriptor belongs to the receiver of the event, so it is wrapped before any of the
    // returns below.
    const UniqueFd keymap_fd(fd);
    if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || !self->context_) return;
    // Must outlive the call to layout_names, which reads the text straight from the mapping.
    const MappedKeymap mapped(keymap_fd.get(), size);
    auto names = layout_names(self->context_.get(), mapped.text());
    // On failure the names from the previous keymap stay in use.
    if (!names) {
      log::warn(kLogTarget, "could not read the compositor's keymap");
      return;
    }
    self->layouts_.names = std::move(*names);
    self->tell_layouts();
  }
  static void on_modifiers(void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                           std::uint32_t, std::uint32_t group) {
    auto* self = static_cast<WaylandKeyboardWatch*>(data);
    // Stored apart from layouts_.active, so a group that arrives before its keymap is not lost:
    // on_keymap applies it through tell_layouts. The event also comes when only a key such as
    // Shift changed, and tell() drops those repeats.
    self->group_ = group;
    self->tell_layouts();
  }
  static void on_enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
  static void on_leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
  static void on_key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t,
                     std::uint32_t) {}
  static void on_repeat_info(void*, wl_keyboard*, std::int32_t, std::int32_t) {}

  // The group is the effective one, which the compositor wraps into the
  // keymap's layouts.
  void tell_layouts() {
    // A group without a name falls back to the first layout: with two names, group 1 stays 1 and
    // group 2 becomes 0. Before any keymap the list is empty, and tell() ignores it.
    layouts_.active = group_ < layouts_.names.size() ? group_ : 0;
    tell(layouts_);
  }

  // libwayland keeps the pointer to a listener and does not copy the table, so these need static
  // storage.
  static constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};
  static constexpr wl_seat_listener kSeatListener = {on_capabilities, on_seat_name};
  // The entries follow the protocol's event order, not the order of the definitions above: enter,
  // leave and key come before modifiers.
  static constexpr wl_keyboard_listener kKeyboardListener = {
      on_keymap, on_enter, on_leave, on_key, on_modifiers, on_repeat_info};

  // Null if libxkbcommon could not create it; on_keymap then closes the descriptor and tells
  // nothing.
  std::unique_ptr<xkb_context, ContextDelete> context_;
  // Released in reverse order: the keyboard before its seat.
  std::unique_ptr<wl_registry, RegistryDelete> registry_;
  std::unique_ptr<wl_seat, SeatDelete> seat_;
  std::unique_ptr<wl_keyboard, KeyboardDelete> keyboard_;
  keyboard::KeymapLayouts layouts_;
  std::uint32_t group_ = 0;
};

}  // namespace

std::unique_ptr<KeyboardLayoutWatch> watch_wayland_keyboard(GdkDisplay* display) {
  // GTK can hold several backends at once, so the display's type has to be checked at run time
  // before the cast below.
  if (!GDK_IS_WAYLAND_DISPLAY(display)) return nullptr;
  wl_display* connection = gdk_wayland_display_get_wl_display(GDK_WAYLAND_DISPLAY(display));
  if (connection == nullptr) return nullptr;
  // No layouts are known on return; they arrive once the main loop dispatches the events.
  return std::make_unique<WaylandKeyboardWatch>(connection);
}

#else

std::unique_ptr<KeyboardLayoutWatch> watch_wayland_keyboard(GdkDisplay*) { return nullptr; }

#endif

}  // namespace orlune::screen
