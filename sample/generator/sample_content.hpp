// The sample community's content server, generated from the sources in sample/: the document tree
// that nginx serves (launcher manifest, integrity data, game files and packages, the launch's three
// packages, hash whitelist, mod catalog and mod files, server client cache, appearance, carousel) and
// an index of all of it for the end-to-end tests. The same sources and settings always give the same
// bytes.
//
// Layout of the output folder:
//   content/            the document root
//   fixtures/           stray files for tests to drop into a game folder (not served)
//   sample-index.json   what the content holds: paths, kinds, digests, addresses
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace orlek::sample {

struct GeneratorOptions {
  std::filesystem::path source;  // the sample/ folder
  std::filesystem::path output;
  std::string content_server_url;  // "http://127.0.0.1:8475", no trailing slash
  std::uint64_t samp_dll_size = 0;  // the build's accepted samp.dll size
};

// Replaces the output folder's content with a fresh generation; answers an error text on failure.
std::expected<void, std::string> generate_sample(const GeneratorOptions& options);

// The names under which the launch's programs lie in the document root, relative to it.
inline constexpr std::string_view game_executable_document = "launcher-pc/files/gta_sa.exe";
inline constexpr std::string_view launcher_executable_document = "launcher-pc/files/omp-launcher.exe";
inline constexpr std::string_view client_package_document = "packages/mp.open.launcher.zip";

}  // namespace orlek::sample
