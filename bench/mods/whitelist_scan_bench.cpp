// Driver of the whitelist-scan benchmark: the scan of one game folder's mod whitelist with a catalog
// in the cache, as `scan_and_clean_whitelist` runs it once the page has loaded the catalog.
//
//   whitelist_scan_bench GAME_FOLDER CATALOG.json
//
// CATALOG.json is the catalog document as the content server publishes it. Prints the scan's own time
// (the catalog's decoding before it is not counted) and the report's counts as one JSON line.
#include <chrono>
#include <cstdio>

#include "document_file.hpp"
#include "mods/whitelist_scan.hpp"

int main(int argc, char** argv) {
  using namespace orlek;
  if (argc != 3) {
    std::fprintf(stderr, "usage: whitelist_scan_bench GAME_FOLDER CATALOG.json\n");
    return 2;
  }
  mods::ServerCatalogCache cache;
  cache.replace(bench::read_document_or_exit<mods::ServerModCatalog>(argv[2]));

  auto started = std::chrono::steady_clock::now();
  auto report = mods::remove_suspicious_whitelist_entries(argv[1], cache);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().c_str());
    return 1;
  }
  std::printf("{\"seconds\": %.6f, \"original\": %llu, \"removed\": %llu}\n", seconds,
              static_cast<unsigned long long>(report->original_count),
              static_cast<unsigned long long>(report->removed_count));
  return 0;
}
