// The yardstick for the greeter's start-up: a GTK 4 program that shows only
// a picture full screen, scaled to cover the window, as the greeter shows its
// wallpaper.
//
//   bare_wallpaper PICTURE
#include <gtkmm.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string picture_path = argv[1];
  auto application = Gtk::Application::create("org.orlune.BareWallpaper");
  application->signal_activate().connect([&application, picture_path] {
    auto* window = new Gtk::ApplicationWindow();
    application->add_window(*window);
    window->set_default_size(1280, 720);
    auto* picture = Gtk::make_managed<Gtk::Picture>();
    picture->set_filename(picture_path);
    picture->set_can_shrink(false);
    picture->set_content_fit(Gtk::ContentFit::COVER);
    window->set_child(*picture);
    window->fullscreen();
    window->signal_hide().connect([window] { delete window; });
    window->present();
  });
  char* gtk_argv[] = {argv[0], nullptr};
  return application->run(1, gtk_argv);
}
