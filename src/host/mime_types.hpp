// Content types of the interface's files, chosen by the extension.
#pragma once

#include <string_view>

namespace orlek::host {

// The content type for a path's extension (compared without regard to case); "application/octet-stream"
// for one the table does not know.
std::string_view mime_type_for(std::string_view path);

}  // namespace orlek::host
