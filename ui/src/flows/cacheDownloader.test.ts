import { describe, expect, it } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import type { FakeLauncher } from '../testing/fakeLauncher'
import { CACHE_URL, flowTestHooks, GAME_FOLDER, installedGameContext, sampleGameData } from '../testing/installedGame'
import { cacheProgressPercent, cacheProgressText, createCacheSyncLock, type CacheProgressState } from './cacheDownloader'

let launcher: FakeLauncher

flowTestHooks((fresh) => {
  launcher = fresh
})

function progress(parts: Partial<CacheProgressState>): CacheProgressState {
  return {
    isDownloading: false,
    isExtracting: false,
    downloadProgress: { percentage: 0, downloaded: 0, total: 0 },
    extractProgress: { current: 0, total: 0 },
    currentMessage: '',
    ...parts,
  }
}

describe('the pill text and percentage of a cache step', () => {
  it.each([
    ['nothing running', progress({ currentMessage: 'Cache đã được tải và giải nén thành công!' }), '', 0],
    [
      'extracting with a total',
      progress({ isDownloading: true, isExtracting: true, extractProgress: { current: 1, total: 3 } }),
      'Giải nén cache: 33% (1/3 file)',
      33,
    ],
    [
      'extracting before the first count',
      progress({ isExtracting: true, currentMessage: 'Đang giải nén cache.zip...' }),
      'Đang giải nén cache.zip...',
      0,
    ],
    ['extracting without a message', progress({ isExtracting: true }), 'Đang giải nén cache...', 0],
    [
      'the archive download',
      progress({ isDownloading: true, downloadProgress: { percentage: 15, downloaded: 1_572_864, total: 10_485_760 } }),
      'Tải cache: 15% (1.5 MB/10 MB)',
      15,
    ],
    [
      'the per-file sync',
      progress({
        isDownloading: true,
        currentMessage: 'Đang tải file thiếu: a.txd (1/4)',
        downloadProgress: { percentage: 25, downloaded: 1, total: 4 },
      }),
      'Tải cache: 25% (1/4 file)',
      25,
    ],
    [
      'a sync of exactly 1,000 files',
      progress({ isDownloading: true, downloadProgress: { percentage: 50, downloaded: 500, total: 1000 } }),
      'Tải cache: 50% (500/1000 file)',
      50,
    ],
    [
      'an archive of 1,001 bytes',
      progress({ isDownloading: true, downloadProgress: { percentage: 50, downloaded: 500, total: 1001 } }),
      'Tải cache: 50% (0.49 KB/0.98 KB)',
      50,
    ],
    [
      'a percentage without a total',
      progress({ isDownloading: true, downloadProgress: { percentage: 7, downloaded: 0, total: 0 } }),
      'Tải cache: 7%',
      7,
    ],
    [
      'a sync whose first files failed',
      progress({ isDownloading: true, downloadProgress: { percentage: 0, downloaded: 1, total: 3 } }),
      'Tải cache: 33% (1/3 file)',
      33,
    ],
    [
      'an archive of unknown size',
      progress({ isDownloading: true, downloadProgress: { percentage: 0, downloaded: 2_097_152, total: 0 } }),
      'Đang tải cache...',
      0,
    ],
    [
      'the check',
      progress({ isDownloading: true, currentMessage: 'Bắt đầu kiểm tra tính toàn vẹn cache' }),
      'Bắt đầu kiểm tra tính toàn vẹn cache',
      0,
    ],
  ])('%s', (_label, state, text, percent) => {
    expect(cacheProgressText(state)).toBe(text)
    expect(cacheProgressPercent(state)).toBe(percent)
  })
})

describe('downloadCache', () => {
  it.each([
    ['the custom cache root, trimmed', { sampCachePath: '  /srv/samp-cache ' }, '/srv/samp-cache'],
    ["the game folder's cache folder", { sampCachePath: '   ' }, `${GAME_FOLDER}/cache`],
    ['no root without a game folder', { installedPath: '' }, null],
  ])("syncs the cache of the manifest's server into %s", async (_label, local, root) => {
    launcher.host.answer('smart_cache_download', () => 'Cache đã đầy đủ và hợp lệ')
    const ctx = installedGameContext(sampleGameData({ cacheUrl: ` ${CACHE_URL} `, integrityCacheUrl: ' ' }), local)
    await expect(ctx.cacheDownloader.downloadCache()).resolves.toBe(true)
    expect(launcher.host.callsOf('smart_cache_download')[0].args).toEqual({
      cacheUrl: CACHE_URL,
      integrityCacheUrl: null,
      serverIp: '127.0.0.1',
      serverPort: 7777,
      customCacheRoot: root,
    })
    // No completing event came: the button is free again and the pill gone once the command answered.
    expect([ctx.cacheDownloader.isDownloading, ctx.cacheDownloader.downloadProgressText]).toEqual([false, ''])
  })

  it.each([
    ['no cache address', sampleGameData()],
    ['no server', sampleGameData({ cacheUrl: CACHE_URL, serverInfo: undefined })],
  ])('answers false with %s and sends nothing', async (_label, data) => {
    const ctx = installedGameContext(data)
    await expect(ctx.cacheDownloader.downloadCache()).resolves.toBe(false)
    await expect(ctx.cacheDownloader.checkCacheIntegrity()).resolves.toBe(false)
    expect(launcher.host.calls.filter((call) => call.cmd.includes('cache_'))).toEqual([])
    expect(ctx.cacheDownloader.hasCacheUrl).toBe(data.cacheUrl !== undefined)
  })

  it('follows the events of an archive download, the unheard check events aside', async () => {
    const ctx = installedGameContext(sampleGameData({ cacheUrl: CACHE_URL, integrityCacheUrl: 'http://h/cache-integrity.json' }))
    const cache = ctx.cacheDownloader
    const seen: string[] = []
    const look = () =>
      seen.push(`${cache.isDownloading ? 'D' : '-'}${cache.isExtracting ? 'X' : '-'} ${cache.downloadProgressText} @${cache.cacheProgressValue}`)
    launcher.host.answer('smart_cache_download', () => {
      const emit = (name: string, payload: unknown) => {
        launcher.host.emit(name, payload)
        look()
      }
      emit('cache-download-progress', { percentage: 50, downloaded: 5_242_880, total: 10_485_760 })
      emit('cache-check-progress', { progress: 10, current_file: 'x', checked: 1, total: 10, message: 'Kiểm tra file cache 1/10' })
      emit('cache-extract-start', { message: 'Đang giải nén cache.zip...' })
      emit('extract-progress', { current: 2, total: 4 })
      emit('cache-extract-complete', { message: 'Giải nén cache hoàn tất!' })
      emit('cache-download-complete', { message: 'Cache đã được tải và giải nén thành công!' })
      return 'Cache đã được tải thành công tại: /games/ORLEK/cache/127.0.0.1.7777'
    })
    await expect(cache.downloadCache()).resolves.toBe(true)
    expect(seen).toEqual([
      'D- Tải cache: 50% (5 MB/10 MB) @50',
      'D- Tải cache: 50% (5 MB/10 MB) @50',
      'DX Đang giải nén cache.zip... @50',
      'DX Giải nén cache: 50% (2/4 file) @50',
      'D- Tải cache: 50% (5 MB/10 MB) @50',
      '--  @0',
    ])
    expect(cache.currentMessage).toBe('Cache đã được tải và giải nén thành công!')
    expect(launcher.host.listening.size).toBe(0)
  })

  it('follows the events of a per-file sync', async () => {
    const ctx = installedGameContext(sampleGameData({ cacheUrl: CACHE_URL }))
    const cache = ctx.cacheDownloader
    const seen: string[] = []
    launcher.host.answer('smart_cache_download', () => {
      launcher.host.emit('cache-check-start', { total_files: 60, message: 'Bắt đầu kiểm tra tính toàn vẹn cache' })
      seen.push(cache.downloadProgressText)
      launcher.host.emit('cache-check-complete', {
        missing_files: 2,
        mismatched_files: 0,
        total_to_download: 2,
        message: 'Hoàn thành kiểm tra: 2 file thiếu, 0 file sai',
      })
      seen.push(cache.downloadProgressText)
      launcher.host.emit('cache-sync-progress', { progress: 50, current_file: 'models/a.dff', downloaded: 1, total: 2 })
      seen.push(`${cache.currentMessage} | ${cache.downloadProgressText}`)
      launcher.host.emit('cache-sync-complete', { success: true, downloaded: 1, total: 2 })
      seen.push(`${cache.isDownloading} ${cache.downloadProgressText}`)
      return 'Đã tải thành công 1/2 file(s) cache thiếu'
    })
    await cache.downloadCache()
    expect(seen).toEqual([
      'Bắt đầu kiểm tra tính toàn vẹn cache',
      'Bắt đầu kiểm tra tính toàn vẹn cache',
      'Đang tải file thiếu: models/a.dff (1/2) | Tải cache: 50% (1/2 file)',
      'false ',
    ])
  })

  it('logs a failed sync, answers false and starts the next one from nothing', async () => {
    const ctx = installedGameContext(sampleGameData({ cacheUrl: CACHE_URL }))
    const cache = ctx.cacheDownloader
    launcher.host.answer('smart_cache_download', () => {
      launcher.host.emit('cache-download-progress', { percentage: 30, downloaded: 3_000_000, total: 10_000_000 })
      throw 'Lỗi download chunk: Timeout was reached'
    })
    await expect(cache.downloadCache()).resolves.toBe(false)
    expect(console.error).toHaveBeenCalledWith('Lỗi khi tải cache:', 'Lỗi download chunk: Timeout was reached')
    expect([cache.isDownloading, cache.isExtracting, launcher.host.listening.size]).toEqual([false, false, 0])

    let textAtStart = ''
    launcher.host.answer('smart_cache_download', () => {
      textAtStart = cache.downloadProgressText
      return 'Cache đã đầy đủ và hợp lệ'
    })
    await expect(cache.downloadCache()).resolves.toBe(true)
    expect(textAtStart).toBe('Đang tải cache...')
  })

  it("runs one sync at a time: a second downloader waits and hears none of the first one's events", async () => {
    const ctx = installedGameContext(sampleGameData({ cacheUrl: CACHE_URL }))
    const button = ctx.cacheDownloader
    const launch = ctx.createCacheDownloader()
    const finish: Array<() => void> = []
    launcher.host.answer('smart_cache_download', () => new Promise<string>((resolve) => finish.push(() => resolve('ok'))))

    const first = button.downloadCache()
    await flushPromises()
    const second = launch.downloadCache()
    await flushPromises()
    expect(launcher.host.callsOf('smart_cache_download')).toHaveLength(1)
    expect(launch.isDownloading).toBe(true)
    launcher.host.emit('cache-download-progress', { percentage: 60, downloaded: 6_000_000, total: 10_000_000 })
    expect(button.cacheProgressValue).toBe(60)
    expect(launch.downloadProgressText).toBe('Đang tải cache...')

    finish[0]()
    await expect(first).resolves.toBe(true)
    await flushPromises()
    expect(launcher.host.callsOf('smart_cache_download')).toHaveLength(2)
    expect(button.isDownloading).toBe(false)
    finish[1]()
    await expect(second).resolves.toBe(true)
  })

  it('stops listening on cleanup', async () => {
    const ctx = installedGameContext(sampleGameData({ cacheUrl: CACHE_URL }))
    let finish: (answer: string) => void = () => {}
    launcher.host.answer('smart_cache_download', () => new Promise<string>((resolve) => (finish = resolve)))
    const running = ctx.cacheDownloader.downloadCache()
    await flushPromises()
    expect(launcher.host.listening.size).toBeGreaterThan(0)
    ctx.cacheDownloader.cleanup()
    await flushPromises()
    expect(launcher.host.listening.size).toBe(0)
    finish('ok')
    await running
  })
})

describe('checkCacheIntegrity', () => {
  it("asks for the server's cache in the game folder and logs a failure as false", async () => {
    const ctx = installedGameContext(sampleGameData({ cacheUrl: CACHE_URL }))
    launcher.host.answer('check_samp_cache_integrity', () => true)
    await expect(ctx.cacheDownloader.checkCacheIntegrity()).resolves.toBe(true)
    expect(launcher.host.callsOf('check_samp_cache_integrity')[0].args).toEqual({
      cacheUrl: CACHE_URL,
      serverIp: '127.0.0.1',
      serverPort: 7777,
      customCacheRoot: `${GAME_FOLDER}/cache`,
    })
    launcher.host.answer('check_samp_cache_integrity', () => {
      throw 'Không tìm thấy thư mục home'
    })
    await expect(ctx.cacheDownloader.checkCacheIntegrity()).resolves.toBe(false)
    expect(console.error).toHaveBeenCalledWith('Lỗi khi kiểm tra cache:', 'Không tìm thấy thư mục home')
  })
})

describe('createCacheSyncLock', () => {
  it('runs the work in the order asked, also after a failure', async () => {
    const lock = createCacheSyncLock()
    const order: string[] = []
    const failing = lock.runExclusive(async () => {
      order.push('a')
      throw new Error('a failed')
    })
    const next = lock.runExclusive(async () => order.push('b'))
    await expect(failing).rejects.toThrow('a failed')
    await next
    expect(order).toEqual(['a', 'b'])
  })
})
