// The cache button's status: the cache is checked once, as soon as the manifest names one, and the
// button's title says what the check found or that a download runs.
import { computed, watch, type ComputedRef } from 'vue'
import type { FlowContext } from '../flows/context'

export interface CacheStatusView {
  readonly cacheTitle: ComputedRef<string>
}

export function useCacheStatus(ctx: Pick<FlowContext, 'state' | 'game' | 'cacheDownloader'>): CacheStatusView {
  const { state, game, cacheDownloader: cache } = ctx

  let cacheChecked = false
  watch(
    () => game.gameData?.cacheUrl,
    async (cacheUrl) => {
      if (cacheChecked || !cacheUrl?.trim()) return
      cacheChecked = true
      state.cacheStatus = 'checking'
      try {
        state.cacheStatus = (await cache.checkCacheIntegrity()) ? 'valid' : 'invalid'
      } catch (error) {
        console.error('Lỗi khi kiểm tra cache:', error)
        state.cacheStatus = 'unknown'
      }
    },
    { immediate: true },
  )

  const cacheTitle = computed(() => {
    if (cache.isDownloading) return 'Đang tải cache...'
    switch (state.cacheStatus) {
      case 'valid':
        return 'Cache đã có sẵn và hợp lệ - Click để tải lại'
      case 'invalid':
        return 'Cache không hợp lệ - Click để tải cache mới'
      case 'checking':
        return 'Đang kiểm tra cache...'
      default:
        return 'Tải cache nhanh cho server'
    }
  })

  return { cacheTitle }
}
