#include "mods/catalog_cache.hpp"

namespace orlek::mods {

std::optional<ServerModCatalog> ServerCatalogCache::copy() const {
  std::lock_guard held(mutex_);
  return catalog_;
}

bool ServerCatalogCache::holds_catalog() const {
  std::lock_guard held(mutex_);
  return catalog_.has_value();
}

void ServerCatalogCache::replace(const ServerModCatalog& catalog) {
  // The copy is made before the lock is taken, so the lock covers only the swap.
  std::optional<ServerModCatalog> fresh(catalog);
  std::lock_guard held(mutex_);
  catalog_.swap(fresh);
}

ServerCatalogCache& server_catalog_cache() {
  static ServerCatalogCache cache;
  return cache;
}

std::optional<ServerModCatalog> clone_cached_catalog(const ServerCatalogCache& cache) { return cache.copy(); }

}  // namespace orlek::mods
