/*
 * Hands the text to decode_document and returns its result or error unchanged.
 */
#include "core/settings.hpp"

namespace orlek::core {

std::expected<Settings, std::string> settings_from_document(std::string_view text) {
  return decode_document<Settings>(text);
}

}  // namespace orlek::core
