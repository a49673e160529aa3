// Names inside path texts, read the way every producer and reader of the mod whitelist reads them:
// "/" separates components, empty and "." components in the middle or at the end count for nothing,
// and a trailing separator changes nothing ("mods/abc.asi/" names abc.asi).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orlek::mods {

// The last component when it is a name: none for "", "/", ".", "..", "a/.." or text that is not UTF-8.
std::optional<std::string> last_name_component(std::string_view path);

// The path without its last component: "" for "abc.asi" and "mods", "/" for "/abc.asi", none for ""
// and "/" (which have no last component to drop).
std::optional<std::string> parent_folder(std::string_view path);

}  // namespace orlek::mods
