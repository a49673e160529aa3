// The packages that the launch needs besides the game files: the game executable package and the
// open.mp launcher package, unpacked into the game folder, and the open.mp client package, unpacked into
// `mp.open.launcher` of the user's local application data. Each is fetched as a ZIP archive over HTTP,
// held in memory and unpacked from there; in entry names "\" counts as a separator as well as "/", so
// a package built on Windows lands in the right folders. No symbolic link that already lies in the
// target folder is followed: an entry whose path goes through one is passed over like an unsafe name,
// and one in a file's own place is replaced by the file.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "core/record.hpp"
#include "core/settings.hpp"
#include "platform/user_folders.hpp"

namespace orlek::game {

// Limits and waits of the package downloads; tests shorten them.
struct PackageTiming {
  std::chrono::milliseconds connect_timeout{10'000};
  // A game-folder package whose transfer stays below 1 byte per second for this long is given up.
  std::chrono::seconds stall_limit{30};
  // The whole transfer of the client package: connection, response and body.
  std::chrono::milliseconds client_package_time_limit{30'000};
  // A package is held whole in memory; a larger one is refused while it arrives.
  std::size_t package_size_cap = 256 * 1024 * 1024;
  // What the files of one package may unpack to, by the sizes its directory declares: a package holds
  // a few programs, so a larger total is refused before the entry that passes it is written.
  std::uint64_t unpacked_size_cap = 1024ull * 1024 * 1024;
};

// Where the package operations find their addresses, digests and folders.
struct PackageEnvironment {
  const core::Settings& settings;
  // The application's client; when it could not be made, a fetch fails with client_not_built_text.
  const core::HttpClientResult& http;
  // Read for LOCALAPPDATA (and the fallbacks of the local data folder).
  platform::Environment environment = platform::process_environment;
  PackageTiming timing{};
};

// The files that make the client package complete, in this order.
inline constexpr std::array<std::string_view, 2> mp_open_launcher_files = {"omp-client.dll", "samp.dll"};

struct MpOpenLauncherStatus {
  bool installed = false;
  bool folder_exists = false;
  std::vector<std::string> missing_files;
  std::vector<std::string> existing_files;
  std::string message;
};

constexpr auto describe(std::type_identity<MpOpenLauncherStatus>) {
  return core::record("MpOpenLauncherStatus", core::field("installed", &MpOpenLauncherStatus::installed),
                      core::field("folder_exists", &MpOpenLauncherStatus::folder_exists),
                      core::field("missing_files", &MpOpenLauncherStatus::missing_files),
                      core::field("existing_files", &MpOpenLauncherStatus::existing_files),
                      core::field("message", &MpOpenLauncherStatus::message));
}

// Fetches the game executable package (`url`, else the build's default), unpacks every entry into the
// game folder and verifies `gta_sa.exe` there against the build's digest; a wrong one is deleted.
std::expected<void, std::string> fetch_gta_sa_package(const std::filesystem::path& game_folder,
                                                      const std::optional<std::string>& url,
                                                      const PackageEnvironment& environment);

// Fetches the open.mp launcher package (`url`, else the build's default), unpacks every entry into the
// game folder and checks that `omp-launcher.exe` there has at least 1,000,000 bytes.
std::expected<void, std::string> fetch_omp_launcher_package(const std::filesystem::path& game_folder,
                                                            const std::optional<std::string>& url,
                                                            const PackageEnvironment& environment);

// `mp.open.launcher` of the local application data folder.
std::expected<std::filesystem::path, std::string> mp_open_launcher_dir(const platform::Environment& environment);

// Leaves `mp.open.launcher` holding both client files at any depth below it: nothing is fetched when
// they are there; otherwise the package at `url` is downloaded within 30 s, its SHA-256 checked against
// the build's digest, and unpacked.
std::expected<void, std::string> ensure_mp_open_launcher(const std::string& url, const PackageEnvironment& environment);

// True when a file (not a folder, not a link) of exactly this name lies in `folder` or below it.
bool folder_contains_file_named(const std::filesystem::path& folder, std::string_view name);

// The command: "mp.open.launcher installed successfully!" or the error of ensure_mp_open_launcher.
std::expected<std::string, std::string> install_mp_open_launcher(const std::optional<std::string>& github_url,
                                                                 const PackageEnvironment& environment);

// The command: which client files lie directly in `mp.open.launcher`.
std::expected<MpOpenLauncherStatus, std::string> check_mp_open_launcher_status(
    const platform::Environment& environment = platform::process_environment);

}  // namespace orlek::game
