/*
 * Downloads the server mod catalog into memory, decodes it and, on the caching path, shares a copy
 * with other readers. load_server_catalog goes through fetch_and_cache_server_catalog to
 * fetch_server_catalog. The cache is written only after a complete decode, so a failed refresh
 * leaves the earlier catalog in use.
 */
#include "mods/catalog_fetch.hpp"

#include "core/http.hpp"
#include "core/log.hpp"
#include "core/transfer.hpp"

namespace orlek::mods {
namespace {

constexpr const char* fetch_failure = "Failed to fetch server catalog: ";
constexpr const char* parse_failure = "Failed to parse server catalog: ";

}  // namespace

std::string server_catalog_url(const core::Settings& settings) {
  // Nothing is trimmed or inserted at the join: catalog_path brings the "/" between the two parts.
  return settings.content_server_url + std::string(catalog_path);
}

std::expected<ServerModCatalog, std::string> fetch_server_catalog(const core::Settings& settings,
                                                                  const core::HttpClientResult& client,
                                                                  const CatalogFetchTiming& timing) {
  std::string url = server_catalog_url(settings);
  core::log::lazy(core::log::Level::info, core::log::target_main,
                  [&] { return "Fetching server catalog from: " + url; });

  // A client that could not be created arrives here as an error and is reported like a request
  // that got no response.
  if (!client) return std::unexpected(fetch_failure + client.error());

  // The status is not examined: an error page fails as a document that is no catalog.
  core::MemorySink body(timing.body_cap);
  auto received = core::download(
      *client, {.url = url, .connect_timeout = timing.connect_timeout, .total_timeout = timing.total_timeout}, body);
  if (!received) {
    const core::TransferFailure& failure = received.error();
    // The prefix follows how far the transfer came: a refused connection reads "Failed to fetch",
    // while a connection lost in the middle of the body reads "Failed to parse", although the
    // decoder never ran.
    return std::unexpected((core::failed_before_response(failure) ? fetch_failure : parse_failure) +
                           core::describe(failure));
  }

  auto catalog = core::decode_document<ServerModCatalog>(body.body());
  if (!catalog) return std::unexpected(parse_failure + catalog.error());
  core::log::lazy(core::log::Level::info, core::log::target_main, [&] {
    return "Successfully loaded server catalog with " + std::to_string(catalog->mods.size()) + " mods";
  });
  return std::move(*catalog);
}

std::expected<ServerModCatalog, std::string> fetch_and_cache_server_catalog(const core::Settings& settings,
                                                                            const core::HttpClientResult& http,
                                                                            ServerCatalogCache& cache,
                                                                            const CatalogFetchTiming& timing) {
  auto catalog = fetch_server_catalog(settings, http, timing);
  // replace copies the catalog, so the caller still receives it whole.
  if (catalog) cache.replace(*catalog);
  return catalog;
}

std::expected<ServerModCatalog, std::string> load_server_catalog(const core::Settings& settings,
                                                                 const core::HttpClientResult& http) {
  // The defaults apply here: the process-wide cache, 10 s to connect, 30 s in total and a 16 MiB
  // body.
  return fetch_and_cache_server_catalog(settings, http);
}

}  // namespace orlek::mods
