// Everything a flow works with, handed over as one parameter.
import type { GameStore } from '../stores/game'
import type { UserStore } from '../stores/user'
import { createCacheDownloader, type CacheDownloader, type CacheDownloaderFactory } from './cacheDownloader'
import type { FlowState } from './flowState'

export interface FlowContext {
  state: FlowState
  game: GameStore
  user: UserStore
  // The game manager's own cache downloader (the cache button's).
  cacheDownloader: CacheDownloader
  // Makes a further downloader, as the launch does for its own cache sync.
  createCacheDownloader: () => CacheDownloader
}

export function createFlowContext(
  parts: Pick<FlowContext, 'state' | 'game' | 'user'> & { cacheDownloaderFactory?: CacheDownloaderFactory },
): FlowContext {
  const factory = parts.cacheDownloaderFactory ?? createCacheDownloader
  return {
    state: parts.state,
    game: parts.game,
    user: parts.user,
    cacheDownloader: factory(parts.game),
    createCacheDownloader: () => factory(parts.game),
  }
}
