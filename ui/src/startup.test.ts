import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises } from '@vue/test-utils'
import { useHostChannel } from './bridge'
import { FakeHost } from './bridge/fakeHost'
import { runStartup } from './startup'
import { useAppStore } from './stores/app'

let host: FakeHost
const presenceStates = () => host.callsOf('discord_set_presence').map((call) => call.args)

beforeEach(() => {
  setActivePinia(createPinia())
  host = new FakeHost().answer('discord_init', () => false).answer('discord_set_presence', () => false)
  useHostChannel(host)
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'info').mockImplementation(() => {})
})

afterEach(() => {
  useHostChannel(null)
  vi.restoreAllMocks()
})

describe('start-up under the splash screen', () => {
  it('opens the main view two seconds after finding no update, with the presence following the text', async () => {
    host.answer('plugin:updater|check', () => null)
    const app = useAppStore()
    const waits: number[] = []
    let release = () => {}
    const done = runStartup(app, (ms) => {
      waits.push(ms)
      return new Promise<void>((resolve) => (release = resolve))
    })
    await flushPromises()
    expect(host.callsOf('discord_init')[0].args).toEqual({ clientId: import.meta.env.VITE_DISCORD_CLIENT_ID })
    expect(app.status).toBe('Sẵn sàng.')
    expect(app.loading).toBe(true)
    expect(waits).toEqual([2000])
    release()
    await done
    expect(app.loading).toBe(false)
    expect(presenceStates()).toEqual([
      { state: 'Đang kiểm tra bản cập nhật...', details: 'Launcher V1.1.2' },
      { state: 'Sẵn sàng.', details: 'Launcher V1.1.2' },
    ])
    expect(console.warn).not.toHaveBeenCalled()
  })

  it('downloads and installs an update, reporting the share received', async () => {
    host.answer('plugin:updater|check', () => ({ version: '1.2.0' }))
    const app = useAppStore()
    const seen: number[] = []
    app.$subscribe(() => seen.push(app.progress), { flush: 'sync' })
    host.answer('plugin:updater|download_and_install', () => {
      host.emit('updater-download', { event: 'Started', data: { contentLength: 200 } })
      host.emit('updater-download', { event: 'Progress', data: { chunkLength: 50 } })
      host.emit('updater-download', { event: 'Progress', data: { chunkLength: 100 } })
      host.emit('updater-download', { event: 'Finished' })
      return null
    })
    await runStartup(app, () => Promise.resolve())
    expect(app.status).toBe('Đang tải bản 1.2.0...')
    expect(seen.filter((value) => value > 0)).toEqual([25, 75])
    expect(app.loading).toBe(true)
  })

  it('shows no bar when the server sends no content length', async () => {
    host.answer('plugin:updater|check', () => ({ version: '1.2.0' }))
    host.answer('plugin:updater|download_and_install', () => {
      host.emit('updater-download', { event: 'Started', data: { contentLength: null } })
      host.emit('updater-download', { event: 'Progress', data: { chunkLength: 50 } })
      return null
    })
    const app = useAppStore()
    await runStartup(app, () => Promise.resolve())
    expect(Number.isFinite(app.progress)).toBe(false)
  })

  it.each([
    [
      'the check',
      () =>
        host.answer('plugin:updater|check', () => {
          throw 'error sending request'
        }),
    ],
    [
      'the installation',
      () =>
        host
          .answer('plugin:updater|check', () => ({ version: '1.2.0' }))
          .answer('plugin:updater|download_and_install', () => {
            throw 'the signature does not verify'
          }),
    ],
  ])('keeps the splash screen with the failure text when %s fails', async (_label, arrange) => {
    arrange()
    const app = useAppStore()
    await runStartup(app, () => Promise.resolve())
    await flushPromises()
    expect(app.status).toBe('Có lỗi khi kiểm tra cập nhật.')
    expect(app.loading).toBe(true)
    expect(console.error).toHaveBeenCalledWith('❌ Lỗi updater:', expect.any(String))
    expect(presenceStates().at(-1)).toEqual({ state: 'Có lỗi khi kiểm tra cập nhật.', details: 'Launcher V1.1.2' })
  })

  it('goes on with a warning when the presence cannot be started', async () => {
    host.answer('discord_init', () => {
      throw 'Command discord_init not found'
    })
    host.answer('plugin:updater|check', () => null)
    const app = useAppStore()
    await runStartup(app, () => Promise.resolve())
    expect(console.warn).toHaveBeenCalledWith('Không thể khởi tạo Discord Rich Presence:', 'Command discord_init not found')
    expect(app.loading).toBe(false)
  })
})
