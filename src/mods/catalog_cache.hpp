// `server_catalog_cache`: the one process-wide slot that holds the most recent server mod catalog:
// empty at start, replaced by every successful fetch, filled by mod repair when it is empty, never
// cleared. The catalog it holds is never changed in place, only replaced whole, so a reader can share
// it: a snapshot costs one reference count under the lock (the whitelist scan takes one per entry),
// and a reader's own deep copy is made from a snapshot outside the lock. The lock is never held across
// a network wait or another lock.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "mods/catalog.hpp"

namespace orlek::mods {

class ServerCatalogCache {
 public:
  // What the cache holds now, unchanging for as long as the reader keeps it; null while it is empty.
  [[nodiscard]] std::shared_ptr<const ServerModCatalog> snapshot() const;
  // A copy of what the cache holds; none while it is empty.
  [[nodiscard]] std::optional<ServerModCatalog> copy() const;
  [[nodiscard]] bool holds_catalog() const;
  // Drops what the cache held and keeps a copy of `catalog`; readers that hold a snapshot of the old
  // catalog keep it.
  void replace(const ServerModCatalog& catalog);

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const ServerModCatalog> catalog_;
};

// The process-wide cache, created on first use.
ServerCatalogCache& server_catalog_cache();

// A reader's copy of the cache: nothing stays nothing.
std::optional<ServerModCatalog> clone_cached_catalog(const ServerCatalogCache& cache = server_catalog_cache());

}  // namespace orlek::mods
