#include "screen/screen_layer.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orlune::screen {

namespace {

// Below this width the panel no longer keeps its own width.
constexpr int kNarrowScreen = 400;
// Room left on each side of a panel on a narrow screen.
constexpr int kNarrowSideRoom = 16;

void init_screen_class(void* klass, void*) {
  auto* widget_class = static_cast<GtkWidgetClass*>(klass);
  gtk_widget_class_set_css_name(widget_class, "box");
  gtk_widget_class_set_accessible_role(widget_class, GTK_ACCESSIBLE_ROLE_GROUP);
}

int natural_height(const Gtk::Widget& widget, int width) {
  if (!widget.get_visible()) return 0;
  int minimum = 0, natural = 0, ignored = 0;
  widget.measure(Gtk::Orientation::VERTICAL, width, minimum, natural, ignored, ignored);
  return natural;
}

Rect clipped(const Rect& rect, int width, int height) {
  const int left = std::clamp(rect.x, 0, width);
  const int top = std::clamp(rect.y, 0, height);
  const int right = std::clamp(rect.x + rect.width, left, width);
  const int bottom = std::clamp(rect.y + rect.height, top, height);
  return Rect{left, top, right - left, bottom - top};
}

void place(Gtk::Widget& child, int x, int y, int width, int height, double scale = 1.0) {
  const graphene_point_t corner = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y));
  GskTransform* transform = gsk_transform_translate(nullptr, &corner);
  if (scale != 1.0) {
    transform =
        gsk_transform_scale(transform, static_cast<float>(scale), static_cast<float>(scale));
  }
  gtk_widget_allocate(child.gobj(), width, height, -1, transform);
}

}  // namespace

detail::ScreenLayerClassInit::ScreenLayerClassInit() : Glib::ExtraClassInit(init_screen_class) {}

ScreenLayer::ScreenLayer(std::shared_ptr<MonitorLayout> monitors, Gtk::Box& clock, Gtk::Box& panel,
                         Gtk::Widget& bar)
    : Glib::ObjectBase("OrluneScreenLayer"),
      monitors_(std::move(monitors)),
      clock_(clock),
      time_(*clock.get_first_child()),
      date_(*clock.get_last_child()),
      panel_(panel),
      bar_(bar),
      centre_(Gtk::make_managed<Gtk::CenterBox>()),
      panel_width_(panel.property_width_request()) {
  add_css_class("screen");
  clock_.set_parent(*this);
  centre_->set_center_widget(panel_);
  centre_->set_parent(*this);
  bar_.set_parent(*this);
  // A lambda, not sigc::mem_fun: with the class-init base first, the
  // Gtk::Widget part is not at the start of this object, and a slot made
  // from Widget's own member function calls it through the wrong type
  // (undefined behaviour, which the sanitizer build stops at).
  monitors_changed_ = monitors_->signal_changed().connect([this] { queue_resize(); });
  // GTK destroys the window's widgets from its side, before their C++
  // objects go: the children must leave while this widget still exists.
  signal_destroy().connect(sigc::mem_fun(*this, &ScreenLayer::release_children));
}

ScreenLayer::~ScreenLayer() {
  monitors_changed_.disconnect();
  if (gobj() != nullptr) release_children();
}

void ScreenLayer::release_children() {
  monitors_changed_.disconnect();
  refit_.disconnect();
  while (Gtk::Widget* child = get_first_child()) child->unparent();
}

Gtk::SizeRequestMode ScreenLayer::get_request_mode_vfunc() const {
  return Gtk::SizeRequestMode::HEIGHT_FOR_WIDTH;
}

ScreenLayer::Heights ScreenLayer::measure_heights(int width) const {
  Heights heights;
  heights.clock = natural_height(clock_, width);
  int ignored = 0;
  centre_->measure(Gtk::Orientation::VERTICAL, width, heights.centre_minimum,
                   heights.centre_natural, ignored, ignored);
  heights.bar = natural_height(bar_, width);
  return heights;
}

int ScreenLayer::panel_gaps() const {
  int shown = 0;
  for (const Gtk::Widget* row = panel_.get_first_child(); row != nullptr;
       row = row->get_next_sibling()) {
    if (row->get_visible()) ++shown;
  }
  return std::max(0, shown - 1);
}

int ScreenLayer::standard_panel_height(int centre_height) const {
  return centre_height + (kPanelSpacing - panel_.get_spacing()) * panel_gaps();
}

void ScreenLayer::measure_vfunc(Gtk::Orientation orientation, int for_size, int& minimum,
                                int& natural, int& minimum_baseline, int& natural_baseline) const {
  minimum_baseline = natural_baseline = -1;
  minimum = natural = 0;
  if (orientation == Gtk::Orientation::HORIZONTAL) {
    for (const Gtk::Widget* child :
         {static_cast<const Gtk::Widget*>(&clock_), static_cast<const Gtk::Widget*>(centre_),
          static_cast<const Gtk::Widget*>(&bar_)}) {
      int child_minimum = 0, child_natural = 0, ignored = 0;
      child->measure(orientation, -1, child_minimum, child_natural, ignored, ignored);
      minimum = std::max(minimum, child_minimum);
      natural = std::max(natural, child_natural);
    }
    return;
  }
  const Heights heights = measure_heights(for_size);
  natural = heights.clock + heights.centre_natural + heights.bar;
  // The least it ever needs: no clock, the panel's rows closest, the bar
  // nearest the edge. Taller than that, it fits itself to what it gets.
  const int closest_panel = standard_panel_height(heights.centre_minimum) -
                            (kPanelSpacing - kClosestPanelSpacing) * panel_gaps();
  const int nearest_bar = heights.bar - bar_.get_margin_bottom() + kSmallestBarBottomMargin;
  minimum = std::min(natural, closest_panel + nearest_bar);
}

void ScreenLayer::size_allocate_vfunc(int width, int height, int) {
  const WindowLayout layout =
      monitors_->layout_for({width, height}, std::max(1, get_scale_factor()));
  login_area_ = clipped(layout.login, width, height);
  const Rect& area = login_area_;
  const Heights heights = measure_heights(area.width);

  // The panel's rows, the bar's margin and the panel's width follow the
  // screen from the next frame on: they change what the panel asks for.
  // They, like the clock, fit the panel at its natural height: what in it
  // can give way (the administrator's notice, which then scrolls) is the
  // last to.
  const FormFit form = fit_form(FormSizes{standard_panel_height(heights.centre_natural),
                                          panel_gaps(), heights.bar - bar_.get_margin_bottom()},
                                area.height);
  const int panel_width =
      area.width >= kNarrowScreen ? panel_width_ : std::max(0, area.width - 2 * kNarrowSideRoom);
  if (form.panel_spacing != panel_.get_spacing() ||
      form.bar_bottom_margin != bar_.get_margin_bottom() ||
      panel_width != panel_.property_width_request()) {
    refit_later(form.panel_spacing, form.bar_bottom_margin, panel_width);
  }

  // The clock takes what the panel and the bar leave.
  const bool date_configured = date_.get_visible();
  const ClockSizes clock_sizes{
      .top_margin = clock_.get_margin_top(),
      .time_height = time_.get_visible() ? natural_height(time_, -1) : 0,
      .spacing = clock_.get_spacing(),
      .date_height = date_configured ? natural_height(date_, -1) : 0,
  };
  clock_fit_ = fit_clock(clock_sizes, area.height - heights.centre_natural - heights.bar);
  int clock_room = 0;
  clock_.set_child_visible(clock_fit_.time_shown);
  if (date_configured) date_.set_child_visible(clock_fit_.date_shown);
  if (clock_fit_.time_shown) {
    const double scale = clock_fit_.scale;
    // Laid out at its natural size, the date's place included, and drawn
    // smaller; a hidden date's place lies under the panel, undrawn.
    const int clock_width =
        scale < 1.0 ? static_cast<int>(std::ceil(area.width / scale)) : area.width;
    place(clock_, area.x, area.y, clock_width, heights.clock, scale);
    clock_room = clock_fit_.date_shown && scale == 1.0 ? heights.clock : clock_fit_.height;
  }

  const int bar_top = area.y + area.height - heights.bar;
  place(bar_, area.x, bar_top, area.width, heights.bar);
  const int centre_top = area.y + clock_room;
  place(*centre_, area.x, centre_top, area.width,
        std::max(heights.centre_minimum, bar_top - centre_top));
}

void ScreenLayer::refit_later(int panel_spacing, int bar_bottom_margin, int panel_width) {
  refit_.disconnect();
  refit_ = Glib::signal_idle().connect([this, panel_spacing, bar_bottom_margin, panel_width] {
    panel_.set_spacing(panel_spacing);
    bar_.set_margin_bottom(bar_bottom_margin);
    panel_.property_width_request() = panel_width;
    return false;
  });
}

}  // namespace orlune::screen
