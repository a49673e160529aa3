import { describe, expect, it } from 'vitest'
import { progressPillView, type ProgressPillInput } from './progressPill'

function input(change: Partial<ProgressPillInput>): ProgressPillInput {
  return {
    status: 'downloading_zip',
    currentActionMessage: 'Đang tải file 1/1: game.zip',
    progressValue: 42.6,
    downloadSpeed: 0,
    remainingTime: '',
    cacheDownloading: false,
    cacheExtracting: false,
    cacheProgressText: '',
    cacheProgressValue: 0,
    ...change,
  }
}

describe('progressPillView', () => {
  it.each([
    ['downloading_zip', {}, 'blue', 'package-download', '📦 Cài đặt lần đầu'],
    ['downloading_single', { status: 'downloading_single' }, 'green', null, '🔧 Sửa lỗi/Cập nhật (File lẻ)'],
    ['repairing', { status: 'repairing' }, 'green', null, '🔧 Sửa lỗi/Cập nhật (File lẻ)'],
    ['unzipping', { status: 'unzipping' }, 'yellow', 'unzip', '📂 Giải nén game'],
    ['verifying', { status: 'verifying' }, 'yellow', null, '✅ Kiểm tra tính toàn vẹn'],
    ['the resume flow in the error status', { status: 'error' }, 'accent', null, ''],
    ['a message about the cache', { status: 'unzipping', currentActionMessage: 'Đang tạo cache file...' }, 'orange', 'unzip', '📂 Giải nén game'],
    ['a message about the Cache', { status: 'installed', currentActionMessage: 'Cache OK' }, 'orange', null, ''],
    ['a cache download', { status: 'installed', cacheDownloading: true }, 'orange', 'cache-download', '🚀 Tải cache nhanh cho server'],
    [
      'a cache extraction',
      { status: 'installed', cacheDownloading: true, cacheExtracting: true },
      'orange',
      'cache-extract',
      '📂 Giải nén cache cho server',
    ],
  ])('%s: colour, icon and action line', (_, change, colour, icon, actionLine) => {
    const view = progressPillView(input(change as Partial<ProgressPillInput>))
    expect([view.colour, view.icon, view.actionLine]).toEqual([colour, icon, actionLine])
  })

  it('shows the flow message with the whole percentage, or the cache downloader text and value', () => {
    expect(progressPillView(input({})).text).toBe('Đang tải file 1/1: game.zip - 43%')
    expect(progressPillView(input({})).barValue).toBe(42.6)
    const cache = progressPillView(input({ cacheDownloading: true, cacheProgressText: 'Đang tải cache... 10%', cacheProgressValue: 10 }))
    expect([cache.text, cache.barValue]).toEqual(['Đang tải cache... 10%', 10])
    expect(progressPillView(input({ progressValue: 130 })).barValue).toBe(100)
  })

  it('shows the speed line only for a measured download outside a cache step', () => {
    expect(progressPillView(input({})).speed).toBeNull()
    expect(progressPillView(input({ downloadSpeed: 1_572_864, remainingTime: 'còn lại ~3 giây' })).speed).toEqual({
      rate: '1.5 MB/s',
      remaining: 'còn lại ~3 giây',
    })
    expect(progressPillView(input({ downloadSpeed: 100, cacheDownloading: true })).speed).toBeNull()
  })
})
