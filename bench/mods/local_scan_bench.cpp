// Driver of the local-mod-scan benchmark: one `scan_local_mods` of a game folder, with the catalog
// fetched from the content server address given.
//
//   local_scan_bench GAME_FOLDER CONTENT_SERVER_URL
//
// Prints the scan's time and its counts as one JSON line.
#include <chrono>
#include <cstdio>
#include <string>

#include "core/http.hpp"
#include "core/settings.hpp"
#include "mods/local_scan.hpp"

int main(int argc, char** argv) {
  using namespace orlek;
  if (argc != 3) {
    std::fprintf(stderr, "usage: local_scan_bench GAME_FOLDER CONTENT_SERVER_URL\n");
    return 2;
  }
  core::Settings settings;
  settings.content_server_url = argv[2];
  mods::ServerCatalogCache cache;
  // Made before the timing starts, as the application makes its client at its start.
  const core::HttpClientResult http = core::HttpClient::create();

  auto started = std::chrono::steady_clock::now();
  auto inventory = mods::build_local_mod_inventory(argv[1], settings, http, cache);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!inventory) {
    std::fprintf(stderr, "%s\n", inventory.error().c_str());
    return 1;
  }
  const auto& counts = inventory->scan_results;
  std::printf(
      "{\"seconds\": %.6f, \"total_files\": %llu, \"mod_files\": %llu, \"unknown_files\": %llu, "
      "\"corrupted_files\": %llu, \"catalog_cached\": %s}\n",
      seconds, static_cast<unsigned long long>(counts.total_files), static_cast<unsigned long long>(counts.mod_files),
      static_cast<unsigned long long>(counts.unknown_files), static_cast<unsigned long long>(counts.corrupted_files),
      cache.holds_catalog() ? "true" : "false");
  return 0;
}
