/*
 * Decides pass or fail for one mod file from the values handed in. Both public overloads end in
 * the pointer form, which picks one of two separate paths: with a catalog its answer is final, and
 * a mod it does not list fails without a try at the fallback rules. Without one, the keywords,
 * extension and size decide, and the hash plays no part. Nothing is kept between calls; the log
 * lines are the only side effect.
 */
#include "mods/security_check.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "mods/path_names.hpp"

namespace orlek::mods {
namespace {

// Lower-cases the way the fallback rules compare: the result contains an ASCII keyword exactly where
// the full Unicode lower-casing of the text would.
std::string lower_case_for_matching(std::string_view text) {
  // Only ASCII letters, U+212A KELVIN SIGN (lower case "k") and U+0130 (lower case "i" and U+0307) turn
  // into ASCII letters when lower-cased; every other character stays outside ASCII, so it can neither
  // make nor break a match of an ASCII keyword or extension.
  constexpr std::string_view kelvin_sign = "\xE2\x84\xAA";
  constexpr std::string_view capital_i_with_dot = "\xC4\xB0";
  std::string out;
  out.reserve(text.size());
  // Each branch moves the index itself, by three, two or one byte, so a special character is
  // consumed whole and never matched again from its middle.
  for (std::size_t index = 0; index < text.size();) {
    std::string_view rest = text.substr(index);
    if (rest.starts_with(kelvin_sign)) {
      // Three bytes become one: "hac" followed by the sign turns into "hack".
      out += 'k';
      index += kelvin_sign.size();
    } else if (rest.starts_with(capital_i_with_dot)) {
      // The combining dot stays behind the "i", as in the full lower-casing; without it keywords
      // would match here that do not match there.
      out += "i\xCC\x87";
      index += capital_i_with_dot.size();
    } else {
      char c = text[index++];
      // The bytes of other multi-byte characters lie outside A to Z and are copied unchanged.
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }
  return out;
}

std::string mod_label(std::string_view file_name, std::string_view mod_id) {
  return std::string(file_name) + " (" + std::string(mod_id) + ")";
}

// The text after the last "." of the name, when that dot is not the name's first character.
std::string extension_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // "abc.tar.txt" gives "txt"; "readme", ".ini" and "abc." give an empty text, which is not among
  // the allowed extensions, so such names fail the fallback rules.
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

SecurityVerdict check_against_catalog(std::string_view mod_id, std::string_view file_name, std::string_view path,
                                      std::string_view hash, const ServerModCatalog& catalog) {
  auto mod = catalog.mods.find(std::string(mod_id));
  if (mod == catalog.mods.end()) {
    core::log::lazy(core::log::Level::warn, core::log::target_main,
                    [&] { return "SECURITY: Mod " + mod_label(file_name, mod_id) + " not found in server catalog"; });
    return SecurityVerdict::fail;
  }
  std::string name = last_name_component(path).value_or("");
  // Name and hash must match in the same file record: the name of one listed file with the hash of
  // another is no match.
  bool listed = std::ranges::any_of(mod->second.files,
                                    [&](const ModFileInfo& file) { return file.path == name && file.hash == hash; });
  if (listed) {
    core::log::lazy(core::log::Level::info, core::log::target_main, [&] {
      return "SECURITY: Mod " + mod_label(file_name, mod_id) + " validated against server catalog";
    });
    return SecurityVerdict::pass;
  }
  core::log::lazy(core::log::Level::warn, core::log::target_main, [&] {
    return "SECURITY: Mod " + mod_label(file_name, mod_id) + " file doesn't match server catalog";
  });
  return SecurityVerdict::fail;
}

bool passes_fallback_rules(std::string_view mod_id, std::string_view file_name, std::string_view path,
                           std::uint64_t size) {
  // The extension comes from the path, the keywords are sought in the shown name and the id. A
  // file shown as "Grass" at "mods/Grass.CFG" is therefore judged by "cfg".
  std::string extension = lower_case_for_matching(extension_of(last_name_component(path).value_or("")));
  std::string lower_name = lower_case_for_matching(file_name);
  std::string lower_mod_id = lower_case_for_matching(mod_id);
  for (std::string_view keyword : suspicious_name_keywords) {
    // A keyword counts anywhere inside the text, not only as a whole word: "bottle.ini" contains
    // "bot" and "dispatch.ini" contains "patch", so both fail.
    if (lower_name.find(keyword) != std::string::npos || lower_mod_id.find(keyword) != std::string::npos) {
      return false;
    }
  }
  // The limit itself still passes: 52428800 bytes are accepted, 52428801 are not.
  return std::ranges::find(fallback_allowed_extensions, extension) != fallback_allowed_extensions.end() &&
         size <= fallback_max_file_size;
}

SecurityVerdict check_by_fallback_rules(std::string_view mod_id, std::string_view file_name, std::string_view path,
                                        std::uint64_t size) {
  core::log::lazy(core::log::Level::info, core::log::target_main, [&] {
    return "SECURITY: Server catalog not available, using fallback validation for " + mod_label(file_name, mod_id);
  });
  if (passes_fallback_rules(mod_id, file_name, path, size)) return SecurityVerdict::pass;
  core::log::lazy(core::log::Level::warn, core::log::target_main,
                  [&] { return "SECURITY: Mod " + mod_label(file_name, mod_id) + " failed fallback validation"; });
  return SecurityVerdict::fail;
}

}  // namespace

SecurityVerdict validate_mod_security(std::string_view mod_id, std::string_view file_name, std::string_view path,
                                      std::string_view hash, std::uint64_t size,
                                      const std::optional<ServerModCatalog>& catalog) {
  // The conditional yields a pointer, so this calls the overload below and not itself. It points
  // into the caller's optional, which is not copied and outlives the call.
  return validate_mod_security(mod_id, file_name, path, hash, size, catalog ? &*catalog : nullptr);
}

SecurityVerdict validate_mod_security(std::string_view mod_id, std::string_view file_name, std::string_view path,
                                      std::string_view hash, std::uint64_t size, const ServerModCatalog* catalog) {
  // Only null leads to the fallback rules. A catalog without mods is still a catalog, and every
  // mod then fails as not found.
  if (catalog) return check_against_catalog(mod_id, file_name, path, hash, *catalog);
  return check_by_fallback_rules(mod_id, file_name, path, size);
}

}  // namespace orlek::mods
