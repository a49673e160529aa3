// `server_catalog_cache`: the one process-wide slot that holds the most recent server mod catalog:
// empty at start, replaced by every successful fetch, filled by mod repair when it is empty, never
// cleared. Readers take a deep copy under the lock and let go at once; the lock is never held across
// a network wait or another lock.
#pragma once

#include <mutex>
#include <optional>

#include "mods/catalog.hpp"

namespace orlek::mods {

class ServerCatalogCache {
 public:
  // A copy of what the cache holds; none while it is empty.
  [[nodiscard]] std::optional<ServerModCatalog> copy() const;
  [[nodiscard]] bool holds_catalog() const;
  // Drops what the cache held and keeps a copy of `catalog`.
  void replace(const ServerModCatalog& catalog);

 private:
  mutable std::mutex mutex_;
  std::optional<ServerModCatalog> catalog_;
};

// The process-wide cache, created on first use.
ServerCatalogCache& server_catalog_cache();

// A reader's copy of the cache: nothing stays nothing.
std::optional<ServerModCatalog> clone_cached_catalog(const ServerCatalogCache& cache = server_catalog_cache());

}  // namespace orlek::mods
