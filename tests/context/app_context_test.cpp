// The application context: identity, window list and default window icon.
#include "context/app_context.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace ctx = corvane::context;

namespace {
const ctx::AppContext& context() {
  // Built on the first call and kept until the program ends, so the tests share one constant
  // context and references into it stay valid between calls.
  static const ctx::AppContext c = ctx::build_app_context();
  return c;
}
}  // namespace

TEST(AppContext, Identity) {
  const auto& c = context();
  EXPECT_EQ(c.product_name, "CORVANE");
  EXPECT_EQ(c.package.name, c.product_name);
  EXPECT_EQ(c.version, "0.9.0");
  // The parsed parts are checked here and the way back to text on the next line, so the version
  // string and its parts cannot drift apart.
  EXPECT_EQ(c.package.version, (ctx::SemVer{0, 9, 0, "", ""}));
  EXPECT_EQ(c.package.version.to_string(), c.version);
  EXPECT_EQ(c.package.package_name, "corvane");
  // The whole identifier must match: at least two parts joined by dots, each of lower-case
  // letters, digits or hyphens.
  EXPECT_TRUE(std::regex_match(c.identifier, std::regex("[a-z0-9-]+(\\.[a-z0-9-]+)+"))) << c.identifier;
  EXPECT_NE(c.identifier.find("corvane"), std::string::npos);
  EXPECT_EQ(c.identifier, ctx::app_identifier());
  EXPECT_FALSE(c.security.content_security_policy.has_value());
  EXPECT_FALSE(c.security.file_asset_scheme);
  EXPECT_FALSE(c.global_script_object);
  EXPECT_EQ(c.build.frontend_dist, "../dist");
  EXPECT_EQ(c.packaging.icons.size(), 5u);
  EXPECT_TRUE(c.plugin_settings.empty());
}

TEST(SemVer, Parse) {
  struct Case {
    std::string_view text;
    std::optional<ctx::SemVer> v;
  };
  // The pre-release and build parts are stored without their "-" and "+". Refused are a missing
  // third number, a leading zero, a "-" with nothing after it, a part that is not a number, and an
  // empty text.
  const Case cases[] = {
      {"0.9.0", ctx::SemVer{0, 9, 0, "", ""}},
      {"1.2.3-beta.1+build.5", ctx::SemVer{1, 2, 3, "beta.1", "build.5"}},
      {"1.2", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ctx::SemVer::parse(c.text), c.v) << c.text;
}

TEST(WindowList, Entries) {
  // The rows below are filled by position. The six flags share one type, so swapping two of them
  // would still compile and only change what is expected.
  struct Row {
    std::string_view label, url, title;
    double width, height;
    std::optional<double> min_width, min_height;
    bool drag_drop, focus, visible, decorations, transparent, skip_taskbar;
  };
  // Rows are matched to windows by index, so the order of the window list is checked too. An empty
  // {} means that no minimum size is set.
  const Row rows[] = {
      {"main", "index.html", "CORVANE", 1000, 700, 760, 560, false, true, true, true, false, false},
      {"widget-todayTasks", "widget.html", "CORVANE Widget", 280, 380, {}, {}, true, false, false, false, true, true},
      {"widget-calendar", "widget.html", "CORVANE Widget", 320, 320, {}, {}, true, false, false, false, true, true},
      {"widget-pomodoro", "widget.html", "CORVANE Widget", 240, 260, {}, {}, true, false, false, false, true, true},
  };
  const auto& windows = context().windows;
  // This must stop the test on a mismatch, because the loop runs over the windows and would read
  // past the end of rows if there were more of them.
  ASSERT_EQ(windows.size(), std::size(rows));
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const auto& w = windows[i];
    const auto& r = rows[i];
    SCOPED_TRACE(r.label);
    EXPECT_EQ(w.label, r.label);
    EXPECT_EQ(w.url, r.url);
    EXPECT_EQ(w.title, r.title);
    EXPECT_EQ(w.width, r.width);
    EXPECT_EQ(w.height, r.height);
    EXPECT_EQ(w.min_width, r.min_width);
    EXPECT_EQ(w.min_height, r.min_height);
    EXPECT_EQ(w.drag_drop_enabled, r.drag_drop);
    EXPECT_EQ(w.focus, r.focus);
    EXPECT_EQ(w.visible, r.visible);
    EXPECT_EQ(w.decorations, r.decorations);
    EXPECT_EQ(w.transparent, r.transparent);
    EXPECT_EQ(w.skip_taskbar, r.skip_taskbar);
    // Expected from the label instead of a column: false for main and true for the three widgets.
    EXPECT_EQ(w.always_on_top, w.label != "main") << w.label;
    // the same in every window: the record defaults
    EXPECT_TRUE(w.create);
    EXPECT_TRUE(w.resizable);
    EXPECT_FALSE(w.max_width.has_value());
    EXPECT_FALSE(w.x.has_value());
    EXPECT_FALSE(w.center);
    EXPECT_FALSE(w.incognito);
    EXPECT_FALSE(w.data_directory.has_value());
    EXPECT_FALSE(w.data_store_identifier.has_value());
    EXPECT_FALSE(w.use_https_scheme);
    EXPECT_FALSE(w.zoom_hotkeys_enabled);
    // every window's page is in the embedded table
    EXPECT_TRUE(context().assets.contains("/" + w.url));
  }
}

TEST(WindowList, LabelsAndWidgetIds) {
  std::set<std::string> labels;
  // Inserting reports false in second when the label is already in the set, so a duplicate fails
  // here and is named.
  for (const auto& w : context().windows) EXPECT_TRUE(labels.insert(w.label).second) << w.label;
  EXPECT_EQ(ctx::widget_id_of("widget-todayTasks"), "todayTasks");
  EXPECT_EQ(ctx::widget_id_of("widget-calendar"), "calendar");
  EXPECT_EQ(ctx::widget_id_of("main"), std::nullopt);
  // The bare prefix counts as no widget, rather than as a widget with an empty id.
  EXPECT_EQ(ctx::widget_id_of("widget-"), std::nullopt);
  EXPECT_EQ(context().window("widget-pomodoro")->width, 240);
  // An unknown label gives a null pointer, so a caller has to check the result before using it.
  EXPECT_EQ(context().window("nope"), nullptr);
}

TEST(AppContext, EveryWindowHasGrants) {
  // The widgets start hidden, so showing them later depends on this permission being granted to
  // each label, not just to main.
  for (const auto& w : context().windows)
    EXPECT_TRUE(context().check_permission(w.label, "plugin:window|show").has_value()) << w.label;
}

TEST(AppContext, DefaultWindowIcon) {
  const auto& icon = context().default_window_icon;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // 32 * 32 pixels of 4 bytes make 4096. With the size settled here, the last pixel read below,
  // (31, 31), ends exactly at the end of the data.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Pixels are stored row by row with red, green, blue and alpha in turn. Pixel (22, 10) starts at
  // (10 * 32 + 22) * 4 = 1368.
  const auto px = [&](int x, int y) { return icon.rgba.subspan((y * 32 + x) * 4, 4); };
  EXPECT_EQ(px(0, 0)[3], 0) << "rounded corners are transparent";
  EXPECT_EQ(px(31, 31)[3], 0);
  // off-white paper at the left middle edge, dark crescent left of centre, amber dot at the upper right
  EXPECT_GT(px(1, 16)[0], 240);
  EXPECT_EQ(px(1, 16)[3], 255);
  EXPECT_LT(px(8, 16)[0], 40);
  // The three exact values also settle the channel order: with red and blue swapped, 0x2E would
  // come first.
  EXPECT_EQ(px(22, 10)[0], 0xE0);
  EXPECT_EQ(px(22, 10)[1], 0xA3);
  EXPECT_EQ(px(22, 10)[2], 0x2E);
}
