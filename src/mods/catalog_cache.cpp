#include "mods/catalog_cache.hpp"

namespace orlek::mods {

std::shared_ptr<const ServerModCatalog> ServerCatalogCache::snapshot() const {
  std::lock_guard held(mutex_);
  return catalog_;
}

std::optional<ServerModCatalog> ServerCatalogCache::copy() const {
  if (auto catalog = snapshot()) return *catalog;
  return std::nullopt;
}

bool ServerCatalogCache::holds_catalog() const {
  std::lock_guard held(mutex_);
  return catalog_ != nullptr;
}

void ServerCatalogCache::replace(const ServerModCatalog& catalog) {
  // The copy is made before the lock is taken and the old catalog let go after it is released, so the
  // lock covers only the swap.
  std::shared_ptr<const ServerModCatalog> fresh = std::make_shared<const ServerModCatalog>(catalog);
  {
    std::lock_guard held(mutex_);
    catalog_.swap(fresh);
  }
}

ServerCatalogCache& server_catalog_cache() {
  static ServerCatalogCache cache;
  return cache;
}

std::optional<ServerModCatalog> clone_cached_catalog(const ServerCatalogCache& cache) { return cache.copy(); }

}  // namespace orlek::mods
