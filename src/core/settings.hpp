// Values the product fixes at build time (config/settings.cmake), gathered in one object that reaches
// every command that needs one. A default-constructed object holds the build's values; the test tool
// reads a JSON file of the same keys over it.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "config/build_settings.hpp"
#include "core/record.hpp"

namespace orlek::core {

// Starts as a full set of build values, because every member has an initializer taken from the
// config constants, and can then be changed member by member without touching those constants. The
// text members are std::string, so an object owns its text and may outlive the document it was
// read from. describe() below ties the members to JSON keys, so a new setting needs both a member
// here and an entry there; a member without an entry is not part of that description.
struct Settings {
  // The braces initialize directly, which also accepts a std::string_view constant; with "=" that
  // conversion would not compile, since std::string takes a view only explicitly.
  std::string content_server_url{config::content_server_url};
  std::string default_gta_sa_package_url{config::default_gta_sa_package_url};
  std::string default_omp_launcher_package_url{config::default_omp_launcher_package_url};
  std::string default_mp_open_launcher_url{config::default_mp_open_launcher_url};
  std::string gta_sa_exe_digest{config::gta_sa_exe_digest};
  std::string omp_launcher_exe_digest{config::omp_launcher_exe_digest};
  std::string mp_open_launcher_zip_digest{config::mp_open_launcher_zip_digest};
  // The one member that is not text: an unsigned 64-bit number, so its range has no negative
  // values.
  std::uint64_t samp_dll_expected_size = config::samp_dll_expected_size;
  std::string discord_client_id{config::discord_client_id};
  std::string updater_endpoint{config::updater_endpoint};
  std::string updater_pubkey{config::updater_pubkey};
  std::string raw_file_host{config::raw_file_host};
  std::string font_stylesheet_host{config::font_stylesheet_host};
  std::string font_file_host{config::font_file_host};
  std::string wine_command{config::wine_command};
  std::string file_manager_command{config::file_manager_command};
  // Read by the page only (its link column, pictures and CSP); kept here so every setting has one home.
  std::string community_home_url{config::community_home_url};
  std::string community_forum_url{config::community_forum_url};
  std::string community_discord_url{config::community_discord_url};
  std::string community_tiktok_url{config::community_tiktok_url};
  std::string splash_photo_url{config::splash_photo_url};
  std::string placeholder_image_url{config::placeholder_image_url};
  std::string video_thumbnail_host{config::video_thumbnail_host};
};

// The parameter is an empty tag that only selects the overload for Settings, so the description
// can be had without building a Settings object. Being constexpr, it can also be evaluated at
// compile time.
constexpr auto describe(std::type_identity<Settings>) {
  // Pairs a key with a pointer to the member it fills. The compiler checks that the member exists
  // but not that the key matches it: swapping two std::string members here would still compile and
  // put values in the wrong settings. Renaming a member leaves its key as it is, so existing
  // documents keep their spelling. A document naming only "wine_command" changes that one value
  // and leaves the others at the build's.
  return record("Settings", defaulted_field("content_server_url", &Settings::content_server_url),
                defaulted_field("default_gta_sa_package_url", &Settings::default_gta_sa_package_url),
                defaulted_field("default_omp_launcher_package_url", &Settings::default_omp_launcher_package_url),
                defaulted_field("default_mp_open_launcher_url", &Settings::default_mp_open_launcher_url),
                defaulted_field("gta_sa_exe_digest", &Settings::gta_sa_exe_digest),
                defaulted_field("omp_launcher_exe_digest", &Settings::omp_launcher_exe_digest),
                defaulted_field("mp_open_launcher_zip_digest", &Settings::mp_open_launcher_zip_digest),
                defaulted_field("samp_dll_expected_size", &Settings::samp_dll_expected_size),
                defaulted_field("discord_client_id", &Settings::discord_client_id),
                defaulted_field("updater_endpoint", &Settings::updater_endpoint),
                defaulted_field("updater_pubkey", &Settings::updater_pubkey),
                defaulted_field("raw_file_host", &Settings::raw_file_host),
                defaulted_field("font_stylesheet_host", &Settings::font_stylesheet_host),
                defaulted_field("font_file_host", &Settings::font_file_host),
                defaulted_field("wine_command", &Settings::wine_command),
                defaulted_field("file_manager_command", &Settings::file_manager_command),
                defaulted_field("community_home_url", &Settings::community_home_url),
                defaulted_field("community_forum_url", &Settings::community_forum_url),
                defaulted_field("community_discord_url", &Settings::community_discord_url),
                defaulted_field("community_tiktok_url", &Settings::community_tiktok_url),
                defaulted_field("splash_photo_url", &Settings::splash_photo_url),
                defaulted_field("placeholder_image_url", &Settings::placeholder_image_url),
                defaulted_field("video_thumbnail_host", &Settings::video_thumbnail_host));
}

// The build's values overlaid with the keys of a JSON document.
std::expected<Settings, std::string> settings_from_document(std::string_view text);

}  // namespace orlek::core
