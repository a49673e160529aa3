#include "mods/catalog_fetch.hpp"

#include "core/http.hpp"
#include "core/log.hpp"

namespace orlek::mods {
namespace {

constexpr const char* fetch_failure = "Failed to fetch server catalog: ";
constexpr const char* parse_failure = "Failed to parse server catalog: ";

}  // namespace

std::string server_catalog_url(const core::Settings& settings) {
  return settings.content_server_url + std::string(catalog_path);
}

std::expected<ServerModCatalog, std::string> fetch_server_catalog(const core::Settings& settings,
                                                                  const CatalogFetchTiming& timing) {
  std::string url = server_catalog_url(settings);
  core::log::lazy(core::log::Level::info, core::log::target_main,
                  [&] { return "Fetching server catalog from: " + url; });

  core::HttpClientOptions options;
  options.connect_timeout = timing.connect_timeout;
  auto client = core::HttpClient::create(options);
  if (!client) return std::unexpected(fetch_failure + client.error());

  core::HttpRequest request;
  request.url = url;
  request.total_timeout = timing.total_timeout;
  auto response = client->fetch(request, timing.body_cap);
  if (!response) {
    const core::HttpError& error = response.error();
    bool head_arrived = error.kind == core::HttpErrorKind::body || error.kind == core::HttpErrorKind::aborted;
    return std::unexpected((head_arrived ? parse_failure : fetch_failure) + error.message);
  }

  auto catalog = core::decode_document<ServerModCatalog>(response->body);
  if (!catalog) return std::unexpected(parse_failure + catalog.error());
  core::log::lazy(core::log::Level::info, core::log::target_main, [&] {
    return "Successfully loaded server catalog with " + std::to_string(catalog->mods.size()) + " mods";
  });
  return std::move(*catalog);
}

std::expected<ServerModCatalog, std::string> fetch_and_cache_server_catalog(const core::Settings& settings,
                                                                            ServerCatalogCache& cache,
                                                                            const CatalogFetchTiming& timing) {
  auto catalog = fetch_server_catalog(settings, timing);
  if (catalog) cache.replace(*catalog);
  return catalog;
}

std::expected<ServerModCatalog, std::string> load_server_catalog(const core::Settings& settings) {
  return fetch_and_cache_server_catalog(settings);
}

}  // namespace orlek::mods
