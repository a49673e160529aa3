// What the game manager and the launch need of the server cache downloader. The game manager owns one
// for the cache button and the cache status; the launch makes one of its own.
import type { Bridge } from './bridge'
import type { GameStore } from '../stores/game'
import { createStandInCacheDownloader } from './cacheDownloaderStandIn'

export interface CacheDownloader {
  // A cache download or sync runs / the cache archive is being extracted.
  readonly isDownloading: boolean
  readonly isExtracting: boolean
  // The game data names a cache address.
  readonly hasCacheUrl: boolean
  // The progress pill's text and percentage while a cache step runs.
  readonly downloadProgressText: string
  readonly cacheProgressValue: number
  // Downloads or syncs the server's client cache; true on success, false otherwise (never throws).
  downloadCache(): Promise<boolean>
  // Whether the server's client cache is complete; false on any failure (never throws).
  checkCacheIntegrity(): Promise<boolean>
  // Stops listening to the cache events.
  cleanup(): void
}

export type CacheDownloaderFactory = (game: GameStore, bridge: Bridge) => CacheDownloader

// The downloader every caller makes.
export const createCacheDownloader: CacheDownloaderFactory = createStandInCacheDownloader
