// WebKit's runtime features that the web view turns on by name. A feature's name belongs to the WebKit
// release: one that the installed WebKit does not know is left out rather than failing the window.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

typedef struct _WebKitSettings WebKitSettings;

namespace orlek::host {

// Damage tracking: the compositor redraws only the parts of the window that changed instead of the
// whole window for every frame. On software GL (no GPU, a virtual display) a full recomposite of the
// window costs tens of milliseconds of CPU, so a small animation, such as the status dot's pulse,
// would otherwise keep a core busy.
inline constexpr std::string_view damage_tracking_features[] = {
    "PropagateDamagingInformation",
    "UseDamagingInformationForCompositing",
};

// Turns on each of `names` that the installed WebKit offers; gives back the names it turned on.
std::vector<std::string> enable_features(WebKitSettings* settings, std::span<const std::string_view> names);

}  // namespace orlek::host
