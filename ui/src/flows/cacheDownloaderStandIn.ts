// A minimal cache downloader: it calls the two cache commands with the game data's addresses but hears
// none of the cache events, so it shows no progress of its own.
import { computed, reactive, ref } from 'vue'
import type { GameStore } from '../stores/game'
import type { Bridge } from './bridge'
import type { CacheDownloader } from './cacheDownloader'

// The client cache's root: the local state's `sampCachePath` when set, else the game folder's `cache`.
export async function cacheRootOf(game: GameStore, bridge: Bridge): Promise<string | null> {
  const custom = game.localState.sampCachePath?.trim()
  if (custom) return custom
  const folder = game.localState.installedPath?.trim()
  return folder ? bridge.path.join(folder, 'cache') : null
}

export function createStandInCacheDownloader(game: GameStore, bridge: Bridge): CacheDownloader {
  const isDownloading = ref(false)
  const target = () => {
    const cacheUrl = game.gameData?.cacheUrl?.trim()
    const server = game.gameData?.serverInfo
    return cacheUrl && server ? { cacheUrl, server } : null
  }
  const downloader = reactive({
    isDownloading,
    isExtracting: false,
    hasCacheUrl: computed(() => Boolean(game.gameData?.cacheUrl?.trim())),
    downloadProgressText: computed(() => (isDownloading.value ? 'Đang tải cache...' : '')),
    cacheProgressValue: 0,
    async downloadCache() {
      const found = target()
      if (!found) return false
      isDownloading.value = true
      try {
        await bridge.invoke<string>('smart_cache_download', {
          cacheUrl: found.cacheUrl,
          integrityCacheUrl: game.gameData?.integrityCacheUrl || null,
          serverIp: found.server.ip,
          serverPort: found.server.port,
          customCacheRoot: await cacheRootOf(game, bridge),
        })
        return true
      } catch (error) {
        console.error('Lỗi khi tải cache:', error)
        return false
      } finally {
        isDownloading.value = false
      }
    },
    async checkCacheIntegrity() {
      const found = target()
      if (!found) return false
      try {
        return await bridge.invoke<boolean>('check_samp_cache_integrity', {
          cacheUrl: found.cacheUrl,
          serverIp: found.server.ip,
          serverPort: found.server.port,
          customCacheRoot: await cacheRootOf(game, bridge),
        })
      } catch (error) {
        console.error('Lỗi khi kiểm tra cache:', error)
        return false
      }
    },
    cleanup() {},
  })
  return downloader
}
