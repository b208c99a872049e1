#include <gtest/gtest.h>

#include "config.hpp"

namespace orlune {
namespace {

TEST(ParseConfig, EmptyTextGivesDefaults) {
  auto config = parse_config("");
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->appearance.wallpaper, "/usr/share/backgrounds/orlune/default.png");
  EXPECT_TRUE(config->appearance.show_clock);
  EXPECT_TRUE(config->appearance.show_date);
  EXPECT_EQ(config->session.default_session, "orlune");
}

}  // namespace
}  // namespace orlune
