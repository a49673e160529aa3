/*
 * Walks the features the installed WebKit lists and switches on those asked for, so an unknown
 * name simply never matches.
 */
#include "host/web_view_features.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>

namespace orlek::host {
namespace {

// Lets a unique_ptr release the list on every way out.
struct FeatureListUnref {
  void operator()(WebKitFeatureList* list) const { webkit_feature_list_unref(list); }
};

}  // namespace

std::vector<std::string> enable_features(WebKitSettings* settings, std::span<const std::string_view> names) {
  std::vector<std::string> enabled;
  const std::unique_ptr<WebKitFeatureList, FeatureListUnref> features(webkit_settings_get_all_features());
  for (gsize index = 0; index < webkit_feature_list_get_length(features.get()); ++index) {
    WebKitFeature* feature = webkit_feature_list_get(features.get(), index);
    const std::string_view identifier = webkit_feature_get_identifier(feature);
    if (std::ranges::find(names, identifier) == names.end()) continue;
    webkit_settings_set_feature_enabled(settings, feature, TRUE);
    // The identifier belongs to the feature, so its text is copied before the list is released.
    enabled.emplace_back(identifier);
  }
  return enabled;
}

}  // namespace orlek::host
