import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises } from '@vue/test-utils'
import { useHostChannel } from '../bridge'
import { createFlowContext, type FlowContext } from '../flows/context'
import { useCacheDownloader, type CacheDownloaderFactory } from '../flows/cacheDownloader'
import { createFlowState } from '../flows/flowState'
import { useGameStore } from '../stores/game'
import { useUserStore } from '../stores/user'
import { installFakeLauncher, type FakeLauncher } from '../testing/fakeLauncher'
import { CACHE_URL, sampleGameData } from '../testing/installedGame'
import { useCacheStatus } from './useCacheStatus'

let launcher: FakeLauncher
let ctx: FlowContext

function flowContext(cacheDownloaderFactory?: CacheDownloaderFactory): FlowContext {
  const game = useGameStore()
  Object.assign(game.localState, { status: 'installed', installedPath: '/games/ORLEK' })
  return createFlowContext({ state: createFlowState(game), game, user: useUserStore(), cacheDownloaderFactory })
}

const checks = () => launcher.host.callsOf('check_samp_cache_integrity')

beforeEach(() => {
  setActivePinia(createPinia())
  launcher = installFakeLauncher()
  vi.spyOn(console, 'error').mockImplementation(() => {})
  ctx = flowContext()
})

afterEach(() => {
  useHostChannel(null)
  vi.restoreAllMocks()
})

describe('the cache status', () => {
  it.each<[string, () => unknown, string]>([
    ['complete', () => true, 'Cache đã có sẵn và hợp lệ - Click để tải lại'],
    ['incomplete', () => false, 'Cache không hợp lệ - Click để tải cache mới'],
    ['not answered yet', () => new Promise(() => {}), 'Đang kiểm tra cache...'],
  ])('titles the button by the check once the manifest names a cache: %s', async (_label, answer, title) => {
    launcher.host.answer('check_samp_cache_integrity', answer)
    const { cacheTitle } = useCacheStatus(ctx)
    expect(cacheTitle.value).toBe('Tải cache nhanh cho server')
    ctx.game.remoteState.gameData = sampleGameData({ cacheUrl: CACHE_URL })
    await flushPromises()
    expect(cacheTitle.value).toBe(title)
  })

  it('checks once: a later manifest with another cache asks nothing more', async () => {
    launcher.host.answer('check_samp_cache_integrity', () => true)
    ctx.game.remoteState.gameData = sampleGameData({ cacheUrl: CACHE_URL })
    useCacheStatus(ctx)
    await flushPromises()
    ctx.game.remoteState.gameData = sampleGameData({ cacheUrl: `${CACHE_URL}?v=2` })
    await flushPromises()
    expect(checks().map((call) => call.args.cacheUrl)).toEqual([CACHE_URL])
  })

  it('takes a blank address for no cache and checks the first real one', async () => {
    launcher.host.answer('check_samp_cache_integrity', () => true)
    ctx.game.remoteState.gameData = sampleGameData({ cacheUrl: '   ' })
    const { cacheTitle } = useCacheStatus(ctx)
    await flushPromises()
    expect(checks()).toHaveLength(0)
    ctx.game.remoteState.gameData = sampleGameData({ cacheUrl: CACHE_URL })
    await flushPromises()
    expect(checks()).toHaveLength(1)
    expect(cacheTitle.value).toBe('Cache đã có sẵn và hợp lệ - Click để tải lại')
  })

  it('says the download runs while it runs, whatever the check found', async () => {
    let finishDownload: (answer: string) => void = () => {}
    launcher.host
      .answer('check_samp_cache_integrity', () => true)
      .answer('smart_cache_download', () => new Promise((resolve) => (finishDownload = resolve)))
    ctx.game.remoteState.gameData = sampleGameData({ cacheUrl: CACHE_URL })
    const { cacheTitle } = useCacheStatus(ctx)
    await flushPromises()
    const download = ctx.cacheDownloader.downloadCache()
    await nextTick()
    expect(cacheTitle.value).toBe('Đang tải cache...')
    await flushPromises()
    finishDownload('Cache đã đầy đủ và hợp lệ')
    await download
    expect(cacheTitle.value).toBe('Cache đã có sẵn và hợp lệ - Click để tải lại')
  })

  it('logs a check that throws and leaves the status unknown', async () => {
    const failure = new Error('no answer')
    ctx = flowContext((game) => {
      const downloader = useCacheDownloader(game)
      downloader.checkCacheIntegrity = () => Promise.reject(failure)
      return downloader
    })
    ctx.game.remoteState.gameData = sampleGameData({ cacheUrl: CACHE_URL })
    const { cacheTitle } = useCacheStatus(ctx)
    await flushPromises()
    expect(ctx.state.cacheStatus).toBe('unknown')
    expect(cacheTitle.value).toBe('Tải cache nhanh cho server')
    expect(console.error).toHaveBeenCalledWith('Lỗi khi kiểm tra cache:', failure)
  })
})
