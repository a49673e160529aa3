// Fetching the server mod catalog from the content server of the build settings
// ("/launcher-pc/mod.json"), and the command `load_server_catalog`.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/http.hpp"
#include "core/settings.hpp"
#include "mods/catalog.hpp"
#include "mods/catalog_cache.hpp"

namespace orlek::mods {

inline constexpr std::string_view catalog_path = "/launcher-pc/mod.json";

// Limits of one catalog request; tests shorten them.
struct CatalogFetchTiming {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds total_timeout{30'000};
  // A catalog is a small document; a longer body is refused rather than held.
  std::size_t body_cap = 16 * 1024 * 1024;
};

// The catalog's address on the content server of the build settings.
std::string server_catalog_url(const core::Settings& settings);

// One GET of the catalog, parsed whatever the status code; the cache is not touched. Failures:
// "Failed to fetch server catalog: " + the HTTP client's text (no response head),
// "Failed to parse server catalog: " + the client's or the reader's text (the body could not be read,
// or is no catalog).
std::expected<ServerModCatalog, std::string> fetch_server_catalog(const core::Settings& settings,
                                                                  const core::HttpClientResult& http,
                                                                  const CatalogFetchTiming& timing = {});

// The fetch, and on success a copy of the catalog into the cache; a failure leaves the cache as it was.
std::expected<ServerModCatalog, std::string> fetch_and_cache_server_catalog(
    const core::Settings& settings, const core::HttpClientResult& http,
    ServerCatalogCache& cache = server_catalog_cache(), const CatalogFetchTiming& timing = {});

// The command `load_server_catalog`.
std::expected<ServerModCatalog, std::string> load_server_catalog(const core::Settings& settings,
                                                                 const core::HttpClientResult& http);

}  // namespace orlek::mods
