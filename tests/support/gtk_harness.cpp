/*
 * Builds the real login window inside the test process and lets the test play the greetd worker. A
 * LoginWindowUnderTest makes both channels, hands the window one end of each and keeps the
 * opposite ends, so commands come out through take_commands and events go in through send_event.
 * The shared application is made on first use and registered without being run, so the test turns
 * the main loop itself with run_until or run_pending_events. The pixel helpers draw paintables off
 * screen, so pictures are compared by what they show, not by which object holds them.
 */
#include "support/gtk_harness.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "screen/renderer.hpp"

namespace orlune::testing {

// Must run before GTK starts, because it is read from the environment then; test_application calls
// it first for that reason.
void isolate_from_session_bus() {
  // Applications under test must not export themselves on whatever session
  // bus the machine has, nor find each other there.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlune-test-bus", TRUE);
  // Nor join an accessibility bus that another program published on the
  // shared display: an application without an identifier has no object path
  // to export its tree under, and GTK crashes trying.
  g_setenv("GTK_A11Y", "none", TRUE);
}

Gtk::Application& test_application() {
  static Glib::RefPtr<Gtk::Application> application = [] {
    isolate_from_session_bus();
    // The renderer the greeter would choose on this machine, as it does.
    auto renderer = screen::choose_renderer_before_display();
    // The identifier is empty and the application non-unique, so parallel test programs never
    // become remote instances of one another.
    auto created = Gtk::Application::create({}, Gio::Application::Flags::NON_UNIQUE);
    screen::use_renderer(*created, std::move(renderer));
    // Registering runs the startup step, which must come before windows are added. The renderer is
    // handed over first so that it is in place by then.
    created->register_application();
    return created;
  }();
  return *application;
}

void run_pending_events() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// deadline, and one that comes true in the last iteration still counts. When idle with a 25 ms
// deadline, the loop wakes at about 10, 20 and 30 ms and then returns false.
bool run_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    // Wakes at least every 10 ms so the deadline is checked even when idle.
    guint wake = g_timeout_add(
        10, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    // Another source may have ended the wait, leaving the timer armed; it is destroyed so timers
    // don't pile up. If it fired, it has removed itself and the lookup gives null.
    if (GSource* source = g_main_context_find_source_by_id(nullptr, wake)) {
      g_source_destroy(source);
    }
  }
  return true;
}

// The pointers are a snapshot and own nothing: they dangle once a child is freed, and later
// additions don't show.
std::vector<Gtk::Widget*> children_of(Gtk::Widget& widget) {
  std::vector<Gtk::Widget*> children;
  for (Gtk::Widget* child = widget.get_first_child(); child != nullptr;
       child = child->get_next_sibling()) {
    children.push_back(child);
  }
  return children;
}

power::LogindQuestions silent_logind() {
  // Silence is itself an answer here: the callback runs at once, before the question function
  // returns, so no test waits for a real timeout.
  return [](auto answered) {
    power::LogindAnswers answers;
    answers.fill(power::LogindAnswer::Silent);
    answered(answers);
  };
}

ui::LoginSetup login_setup(GreeterConfig config, std::vector<LocalUser> users,
                           std::vector<WaylandSession> sessions) {
  // Built before the setup because the formats are read from `config`, which is moved away below.
  ui::PictureDecoder picture_decoder = ui::confined_picture_decoder(config.users.picture_formats);
  return ui::LoginSetup{
      .config = std::move(config),
      .configuration_faulty = false,
      .users = std::move(users),
      .sessions = std::move(sessions),
      .remembered = {},
      .state_path = "/nonexistent/orlune-state.toml",
      .picture_decoder = std::move(picture_decoder),
      .screen_reader = nullptr,
      .logind_questions = silent_logind(),
      .command_sender = make_channel<greetd::WorkerCommand>().first,
      .event_receiver = make_channel<greetd::WorkerEvent>().second,
  };
}

Gtk::Widget* find_named(Gtk::Widget& root, std::string_view name) {
  if (root.get_name().raw() == name) return &root;
  for (Gtk::Widget* child : children_of(root)) {
    if (Gtk::Widget* found = find_named(*child, name)) return found;
  }
  return nullptr;
}

LoginWindowUnderTest::LoginWindowUnderTest(GreeterConfig config, std::vector<LocalUser> users,
                                           std::vector<WaylandSession> sessions)
    : LoginWindowUnderTest(login_setup(std::move(config), std::move(users), std::move(sessions))) {}

LoginWindowUnderTest::LoginWindowUnderTest(ui::LoginSetup setup)
    : LoginWindowUnderTest(make_channel<greetd::WorkerCommand>(),
                           make_channel<greetd::WorkerEvent>(), std::move(setup)) {}

// Each channel pair is split: one half becomes a member, the other goes into the setup, replacing
// whatever ends the caller put there. The halves are moved separately, so neither is used after
// its move.
LoginWindowUnderTest::LoginWindowUnderTest(CommandChannel commands, EventChannel events,
                                           ui::LoginSetup setup)
    : command_receiver_(std::move(commands.second)), event_sender_(std::move(events.first)) {
  setup.command_sender = std::move(commands.first);
  setup.event_receiver = std::move(events.second);
  window_ = ui::build_login_window(test_application(), std::move(setup));
  // The window frees itself once destroyed; the test must not touch it then.
  window_->add_destroy_notify_callback(
      &gone_, [](sigc::notifiable* gone) { static_cast<Gone*>(gone)->gone = true; });
}

// A window closed during the test has already freed itself, so only a living one is destroyed.
// Pending events run here while the channel ends and `gone_` still exist, as members are dropped
// after this body.
LoginWindowUnderTest::~LoginWindowUnderTest() {
  if (!gone_.gone) window_->destroy();
  run_pending_events();
}

Gtk::Widget& LoginWindowUnderTest::widget(std::string_view name) {
  Gtk::Widget* found = find_named(*window_, name);
  if (found == nullptr) throw std::runtime_error("no widget named " + std::string(name));
  return *found;
}

void LoginWindowUnderTest::send_event(greetd::WorkerEvent event) {
  (void)event_sender_.send(std::move(event));
}

void LoginWindowUnderTest::drop_worker() {
  // Replacing both ends with those of fresh channels drops the old ones.
  command_receiver_ = std::move(make_channel<greetd::WorkerCommand>().second);
  event_sender_ = std::move(make_channel<greetd::WorkerEvent>().first);
}

// Taking empties the queue: a second call returns just the commands sent since the first.
std::vector<greetd::WorkerCommand> LoginWindowUnderTest::take_commands() {
  std::vector<greetd::WorkerCommand> commands;
  while (auto command = command_receiver_.try_receive()) commands.push_back(std::move(*command));
  return commands;
}

void write_png(const std::string& path, int width, int height, guint32 rgba) {
  auto pixbuf = Gdk::Pixbuf::create(Gdk::Colorspace::RGB, true, 8, width, height);
  // The colour is packed as 0xRRGGBBAA, so 0xff0000ff is opaque red.
  pixbuf->fill(rgba);
  pixbuf->save(path, "png");
}

std::vector<guint8> paintable_pixels(const Glib::RefPtr<Gdk::Paintable>& paintable, int width,
                                     int height) {
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable->gobj(), snapshot, width, height);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  // Four bytes per pixel, all zero at first: a paintable that draws nothing yields no node and so
  // a fully transparent result.
  std::vector<guint8> pixels(static_cast<std::size_t>(width) * height * 4);
  if (node == nullptr) return pixels;
  // Cairo draws in software and needs no surface here, so the pixels don't depend on the renderer
  // the application uses.
  GskRenderer* renderer = gsk_cairo_renderer_new();
  gsk_renderer_realize(renderer, nullptr, nullptr);
  // Without a viewport the texture would take the node's own bounds, which may be smaller or
  // larger than the buffer sized above.
  const graphene_rect_t viewport =
      GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
  GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
  gdk_texture_download(texture, pixels.data(), static_cast<gsize>(width) * 4);
  g_object_unref(texture);
  // A renderer must be unrealized before its last reference goes; GSK asserts this.
  gsk_renderer_unrealize(renderer);
  g_object_unref(renderer);
  gsk_render_node_unref(node);
  return pixels;
}

bool shows_texture(Gtk::Picture& picture, const Glib::RefPtr<Gdk::Texture>& texture) {
  auto shown = picture.get_paintable();
  if (!shown || !texture) return false;
  const int width = texture->get_width();
  const int height = texture->get_height();
  // Both are drawn at the same size by the same path, so equal content gives equal bytes.
  return paintable_pixels(shown, width, height) == paintable_pixels(texture, width, height);
}

Rgba centre_colour(Gtk::Picture& picture) {
  auto shown = picture.get_paintable();
  if (!shown) return {};
  // An intrinsic size of 0 means the paintable has none; at least one pixel is needed to read
  // from.
  const int width = std::max(1, shown->get_intrinsic_width());
  const int height = std::max(1, shown->get_intrinsic_height());
  const std::vector<guint8> pixels = paintable_pixels(shown, width, height);
  // Downloaded as Cairo's ARGB32: B, G, R, A in memory.
  const std::size_t at = (static_cast<std::size_t>(height / 2) * width + width / 2) * 4;
  // For a 4 x 2 picture the centre is column 2 of row 1, so `at` is (1 * 4 + 2) * 4 = 24. Colours
  // are premultiplied by alpha.
  return {pixels[at + 2], pixels[at + 1], pixels[at], pixels[at + 3]};
}

ui::PictureDecoder CountingDecoder::decoder() {
  // The counts are shared and the real decoder copied, so the returned function may outlive this
  // object.
  return [counts = counts_, real = real_](AvatarCandidates picture, ui::PictureLimits limits,
                                          ui::PictureFit fit,
                                          std::function<void(ui::DecodedTexture)> done) {
    // Counted before the real decoder runs, so idle() is false even if it calls back at once.
    // Failed decodes count as finished too, but leave `last_texture` alone.
    ++counts->started;
    real(std::move(picture), limits, fit,
         [counts, done = std::move(done)](ui::DecodedTexture texture) {
           ++counts->finished;
           if (texture && *texture) counts->last_texture = *texture;
           done(std::move(texture));
         });
  };
}

}  // namespace orlune::testing
