// WebKit's settings read the display's defaults, so the test runs on an X server of its own (Xvfb).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/web_view_features.hpp"
#include "support/virtual_display.hpp"

namespace orlek::host {
namespace {

struct SettingsUnref {
  void operator()(WebKitSettings* settings) const { g_object_unref(settings); }
};

// Calls `use` with the installed WebKit's feature of that name; answers false when there is none.
template <class Use>
bool with_feature(std::string_view identifier, Use use) {
  // The list is owned here and a feature is only borrowed from it, so `use` must be finished with
  // its feature when it returns; both exits release the list.
  std::unique_ptr<WebKitFeatureList, decltype(&webkit_feature_list_unref)> features(webkit_settings_get_all_features(),
                                                                                    &webkit_feature_list_unref);
  for (gsize index = 0; index < webkit_feature_list_get_length(features.get()); ++index) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), index);
    if (webkit_feature_get_identifier(feature) == identifier) return use(feature);
  }
  return false;
}

// False means either switched off or unknown to this WebKit, so a caller that needs to tell these
// apart must first look the name up through with_feature.
bool feature_enabled(WebKitSettings* settings, std::string_view identifier) {
  return with_feature(identifier, [&](WebKitFeature* feature) { return webkit_settings_get_feature_enabled(settings, feature) != FALSE; });
}

TEST(WebViewFeatures, TurnsOnTheDamageTrackingOfTheInstalledWebKitAndSkipsUnknownNames) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  test::VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", display.name().c_str(), 1);
  // GTK picks its display from DISPLAY, so the variable has to be set before this call.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const std::unique_ptr<WebKitSettings, SettingsUnref> settings(webkit_settings_new());
  // Off to begin with, whatever this WebKit release's defaults are.
  for (const std::string_view name : damage_tracking_features) {
    // Also proves that the name exists: the lambda's true comes back only if the feature was
    // found, so a missing name stops the test here.
    ASSERT_TRUE(with_feature(name, [&](WebKitFeature* feature) {
      webkit_settings_set_feature_enabled(settings.get(), feature, FALSE);
      return true;
    })) << "this WebKit has no " << name;
    ASSERT_FALSE(feature_enabled(settings.get(), name)) << name;
  }

  std::vector<std::string_view> names(std::begin(damage_tracking_features), std::end(damage_tracking_features));
  // Comes last and must be absent from the result, which is compared with the known names alone,
  // in their order.
  names.push_back("NoSuchFeatureInAnyWebKit");
  const auto enabled = enable_features(settings.get(), names);

  EXPECT_EQ(enabled, std::vector<std::string>(std::begin(damage_tracking_features), std::end(damage_tracking_features)));
  // Reads the settings back, because the returned names alone would not show that anything was
  // switched on.
  for (const std::string_view name : damage_tracking_features) EXPECT_TRUE(feature_enabled(settings.get(), name)) << name;
}

}  // namespace
}  // namespace orlek::host
