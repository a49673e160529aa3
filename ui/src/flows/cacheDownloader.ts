// The server cache downloader: brings the game server's client cache up to date through the backend's
// sync command and turns the cache events into the progress pill's text and percentage. The game manager
// owns one for the cache button and the cache status; the launch makes one of its own. All downloaders
// of the page share one lock, so two syncs never write the same cache folder at once.
import { computed, reactive, toRefs } from 'vue'
import type {
  CacheCheckStartPayload,
  CacheDownloadProgressPayload,
  CacheMessagePayload,
  CacheSyncCompletePayload,
  CacheSyncProgressPayload,
  ExtractProgressPayload,
} from '../backend/types'
import * as bridge from '../bridge'
import type { UnlistenFn } from '../bridge'
import { formatBytes } from '../format'
import type { GameStore } from '../stores/game'
import { manifestServer } from './server'

export interface CacheDownloadProgress {
  percentage: number
  // Bytes of the cache archive, or files of the per-file sync.
  downloaded: number
  total: number
}

export interface CacheExtractProgress {
  current: number
  total: number
}

// What the cache events leave behind.
export interface CacheProgressState {
  // A cache download or sync runs / the cache archive is being extracted.
  isDownloading: boolean
  isExtracting: boolean
  downloadProgress: CacheDownloadProgress
  extractProgress: CacheExtractProgress
  currentMessage: string
}

export interface CacheDownloader extends Readonly<CacheProgressState> {
  // The game data names a cache address.
  readonly hasCacheUrl: boolean
  // The progress pill's text and percentage while a cache step runs.
  readonly downloadProgressText: string
  readonly cacheProgressValue: number
  // Downloads or syncs the server's client cache; true on success, false otherwise (never throws).
  // While another sync of the page runs, it waits for that one to end.
  downloadCache(): Promise<boolean>
  // Whether the server's client cache is complete; false on any failure (never throws).
  checkCacheIntegrity(): Promise<boolean>
  // Stops listening to the cache events.
  cleanup(): void
}

// Runs one piece of work at a time, in the order asked.
export interface CacheSyncLock {
  runExclusive<T>(work: () => Promise<T>): Promise<T>
}

export function createCacheSyncLock(): CacheSyncLock {
  let tail: Promise<void> = Promise.resolve()
  return {
    async runExclusive<T>(work: () => Promise<T>): Promise<T> {
      const previous = tail
      let release = () => {}
      tail = new Promise<void>((resolve) => (release = resolve))
      await previous
      try {
        return await work()
      } finally {
        release()
      }
    },
  }
}

// The one lock of the page: the cache button's sync and the launch's sync wait for each other.
const pageCacheSyncLock = createCacheSyncLock()

export type CacheDownloaderFactory = (game: GameStore) => CacheDownloader

// The client cache's root: the local state's `sampCachePath` when set, else the game folder's `cache`.
export async function cacheRootOf(game: GameStore): Promise<string | null> {
  const custom = game.localState.sampCachePath?.trim()
  if (custom) return custom
  const folder = game.localState.installedPath?.trim()
  return folder ? bridge.path.join(folder, 'cache') : null
}

// --- texts and percentages ---------------------------------------------------------------------------

const percentOf = (done: number, total: number) => Math.round((done / total) * 100)

// A total above 1,000 counts bytes (the archive download), a smaller one files (the per-file sync).
function downloadText(percentage: number, downloaded: number, total: number): string {
  if (total > 1000) return `Tải cache: ${percentage}% (${formatBytes(downloaded)}/${formatBytes(total)})`
  if (total > 0) return `Tải cache: ${percentage}% (${downloaded}/${total} file)`
  return `Tải cache: ${percentage}%`
}

export function cacheProgressText(state: CacheProgressState): string {
  if (state.isExtracting) {
    const { current, total } = state.extractProgress
    if (total > 0) return `Giải nén cache: ${percentOf(current, total)}% (${current}/${total} file)`
    return state.currentMessage || 'Đang giải nén cache...'
  }
  if (!state.isDownloading) return ''
  const { percentage, downloaded, total } = state.downloadProgress
  if (percentage > 0) return downloadText(percentage, downloaded, total)
  if (total > 0) return downloadText(percentOf(downloaded, total), downloaded, total)
  return state.currentMessage || 'Đang tải cache...'
}

export function cacheProgressPercent(state: CacheProgressState): number {
  const { current, total: extractTotal } = state.extractProgress
  if (state.isExtracting && extractTotal > 0) return percentOf(current, extractTotal)
  if (state.isDownloading) {
    const { percentage, downloaded, total } = state.downloadProgress
    if (percentage > 0) return percentage
    if (total > 0) return percentOf(downloaded, total)
  }
  return 0
}

// --- the cache events ----------------------------------------------------------------------------------

interface CacheEventPayloads {
  'cache-check-start': CacheCheckStartPayload
  'cache-sync-progress': CacheSyncProgressPayload
  'cache-sync-complete': CacheSyncCompletePayload
  'cache-download-progress': CacheDownloadProgressPayload
  'cache-download-complete': CacheMessagePayload
  'cache-extract-start': CacheMessagePayload
  'extract-progress': ExtractProgressPayload
  'cache-extract-complete': CacheMessagePayload
}

type CacheEventName = keyof CacheEventPayloads

// What each event heard during a sync does. "cache-check-progress" and "cache-check-complete" are not
// heard: the pill keeps the check's start message until the first missing file has been fetched.
export const CACHE_EVENT_EFFECTS: { [E in CacheEventName]: (state: CacheProgressState, payload: CacheEventPayloads[E]) => void } = {
  'cache-check-start': (state, payload) => {
    state.isDownloading = true
    state.currentMessage = payload.message
  },
  'cache-sync-progress': (state, payload) => {
    state.isDownloading = true
    state.currentMessage = `Đang tải file thiếu: ${payload.current_file} (${payload.downloaded}/${payload.total})`
    state.downloadProgress = { percentage: payload.progress, downloaded: payload.downloaded, total: payload.total }
  },
  'cache-sync-complete': (state) => {
    state.isDownloading = false
    state.isExtracting = false
  },
  'cache-download-progress': (state, payload) => {
    state.downloadProgress = { percentage: payload.percentage, downloaded: payload.downloaded, total: payload.total }
    state.isDownloading = true
  },
  'cache-download-complete': (state, payload) => {
    state.currentMessage = payload.message
    state.isDownloading = false
  },
  'cache-extract-start': (state, payload) => {
    state.isExtracting = true
    state.currentMessage = payload.message
  },
  'extract-progress': (state, payload) => {
    state.extractProgress = { current: payload.current, total: payload.total }
  },
  'cache-extract-complete': (state, payload) => {
    state.isExtracting = false
    state.currentMessage = payload.message
    state.extractProgress = { current: 0, total: 0 }
  },
}

const CACHE_EVENTS = Object.keys(CACHE_EVENT_EFFECTS) as CacheEventName[]

function startFresh(state: CacheProgressState): void {
  state.isDownloading = true
  state.isExtracting = false
  state.currentMessage = ''
  state.downloadProgress = { percentage: 0, downloaded: 0, total: 0 }
  state.extractProgress = { current: 0, total: 0 }
}

// --- the downloader ------------------------------------------------------------------------------------

// The cache address and the server, or null when the game data lacks either.
function syncTarget(game: GameStore) {
  const cacheUrl = game.gameData?.cacheUrl?.trim()
  const server = manifestServer(game.gameData)
  return cacheUrl && server ? { cacheUrl, server } : null
}

export function useCacheDownloader(game: GameStore, lock: CacheSyncLock = pageCacheSyncLock): CacheDownloader {
  const state = reactive<CacheProgressState>({
    isDownloading: false,
    isExtracting: false,
    downloadProgress: { percentage: 0, downloaded: 0, total: 0 },
    extractProgress: { current: 0, total: 0 },
    currentMessage: '',
  })
  let listeners: UnlistenFn[] = []

  async function startListening(): Promise<void> {
    for (const name of CACHE_EVENTS) {
      const effect = CACHE_EVENT_EFFECTS[name] as (state: CacheProgressState, payload: unknown) => void
      listeners.push(await bridge.listen<unknown>(name, (event) => effect(state, event.payload)))
    }
  }

  async function stopListening(): Promise<void> {
    const stops = listeners
    listeners = []
    await Promise.all(stops.map((stop) => stop().catch((error) => console.warn('Không thể dừng lắng nghe sự kiện cache:', error))))
  }

  async function downloadCache(): Promise<boolean> {
    const target = syncTarget(game)
    if (!target) return false
    // Shown as running while it waits for another sync, so the cache button cannot queue more.
    state.isDownloading = true
    return lock.runExclusive(async () => {
      startFresh(state)
      try {
        await startListening()
        await bridge.invoke<string>('smart_cache_download', {
          cacheUrl: target.cacheUrl,
          integrityCacheUrl: game.gameData?.integrityCacheUrl?.trim() || null,
          serverIp: target.server.ip,
          serverPort: target.server.port,
          customCacheRoot: await cacheRootOf(game),
        })
        return true
      } catch (error) {
        console.error('Lỗi khi tải cache:', error)
        return false
      } finally {
        await stopListening()
        state.isDownloading = false
        state.isExtracting = false
      }
    })
  }

  async function checkCacheIntegrity(): Promise<boolean> {
    const target = syncTarget(game)
    if (!target) return false
    try {
      return await bridge.invoke<boolean>('check_samp_cache_integrity', {
        cacheUrl: target.cacheUrl,
        serverIp: target.server.ip,
        serverPort: target.server.port,
        customCacheRoot: await cacheRootOf(game),
      })
    } catch (error) {
      console.error('Lỗi khi kiểm tra cache:', error)
      return false
    }
  }

  return reactive({
    ...toRefs(state),
    hasCacheUrl: computed(() => Boolean(game.gameData?.cacheUrl?.trim())),
    downloadProgressText: computed(() => cacheProgressText(state)),
    cacheProgressValue: computed(() => cacheProgressPercent(state)),
    downloadCache,
    checkCacheIntegrity,
    cleanup: () => void stopListening(),
  }) as CacheDownloader
}

// The downloader every caller makes.
export const createCacheDownloader: CacheDownloaderFactory = (game) => useCacheDownloader(game)
