import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, enableAutoUnmount, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { defineComponent, inject } from 'vue'
import { useHostChannel } from '../bridge'
import type { LauncherManifest } from '../documents/types'
import { useGameStore } from '../stores/game'
import { installFakeLauncher, type FakeLauncher } from '../testing/fakeLauncher'
import { restorePageVisibility, setPageVisibility } from '../testing/pageVisibility'
import MainLayout from './MainLayout.vue'
import { MANIFEST_RELOAD } from './layoutKeys'

enableAutoUnmount(afterEach)

let launcher: FakeLauncher
let played: Array<{ src: string; loop: boolean; volume: number }>
let refusePlayback: boolean

class FakeAudio {
  loop = false
  volume = 1
  paused = true
  constructor(readonly src: string) {}
  play() {
    played.push({ src: this.src, loop: this.loop, volume: this.volume })
    if (refusePlayback) return Promise.reject(new Error('NotAllowedError'))
    this.paused = false
    return Promise.resolve()
  }
  pause() {
    this.paused = true
  }
}

function serveManifest(manifest: LauncherManifest | null, status = 200) {
  launcher.host.answer('plugin:http|fetch', (args) => ({
    status,
    status_text: '',
    url: String(args.url),
    headers: [],
    body: manifest ? JSON.stringify(manifest) : '',
  }))
}

async function mountLayout() {
  const wrapper = mount(MainLayout, { global: { stubs: { GameManager: true, SettingsButton: true } } })
  await flushPromises()
  return wrapper
}

beforeEach(() => {
  setActivePinia(createPinia())
  launcher = installFakeLauncher()
  launcher.host
    .answer('plugin:window|minimize', () => null)
    .answer('plugin:window|close', () => null)
    .answer('plugin:window|start_dragging', () => null)
  played = []
  refusePlayback = false
  vi.stubGlobal('Audio', FakeAudio)
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  restorePageVisibility()
  useHostChannel(null)
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

const manifest: LauncherManifest = {
  game: { id: 'ORLEK', graphicsPresets: [{ id: 'low', name: 'Thấp' }] },
  launcherAppearance: { backgroundImgUrl: 'http://h/bg.jpg', backgroundMusicUrl: 'http://h/music.mp3' },
  dynamicContent: {
    carouselItems: [
      { id: 1, title: 'A', thumbnail: ' http://h/a.jpg ' },
      { id: 2, title: 'B', thumbnail: '', url: 'https://www.youtube.com/watch?v=dQw4w9WgXcQ' },
      { id: 3, title: 'C', url: 'https://orlek.example/news' },
    ],
  },
}

describe('MainLayout start-up', () => {
  it('reads the state, then the manifest, and sets up background, music and carousel from it', async () => {
    serveManifest(manifest)
    const wrapper = await mountLayout()
    const game = useGameStore()
    expect(game.isLoaded).toBe(true)
    expect(game.localState.selectedGraphicsPreset).toBe('low')
    expect(wrapper.get('.layout__background').attributes('src')).toBe('http://h/bg.jpg')
    expect(played).toEqual([{ src: 'http://h/music.mp3', loop: true, volume: 0.1 }])
    expect(wrapper.get('[data-testid=music-toggle]').attributes('data-playing')).toBe('true')
    const thumbnails = wrapper.findAll('[data-testid=carousel-card] img').map((image) => image.attributes('src'))
    expect(thumbnails).toEqual([
      'http://h/a.jpg',
      `https://${import.meta.env.VITE_VIDEO_THUMBNAIL_HOST}/vi/dQw4w9WgXcQ/hqdefault.jpg`,
      '/thumbnail.png',
    ])
  })

  it('shows the music off when the web view refuses to start it, and starts it on the first toggle', async () => {
    refusePlayback = true
    serveManifest(manifest)
    const wrapper = await mountLayout()
    expect(console.error).toHaveBeenCalledWith('Lỗi khi tự động phát nhạc:', expect.any(Error))
    const toggle = wrapper.get('button[aria-label="Toggle Music"]')
    expect(toggle.attributes('data-playing')).toBe('false')
    refusePlayback = false
    await toggle.trigger('click')
    expect(toggle.attributes('data-playing')).toBe('true')
    expect(played).toHaveLength(2)
    await toggle.trigger('click')
    expect(toggle.attributes('data-playing')).toBe('false')
  })

  it('pauses the music when the layout goes', async () => {
    serveManifest(manifest)
    const pause = vi.spyOn(FakeAudio.prototype, 'pause')
    const wrapper = await mountLayout()
    expect(pause).not.toHaveBeenCalled()
    wrapper.unmount()
    expect(pause).toHaveBeenCalledTimes(1)
  })

  it('rests the music while the window is minimised and goes on when it is shown, unless it was turned off', async () => {
    serveManifest(manifest)
    const wrapper = await mountLayout()
    const toggle = wrapper.get('button[aria-label="Toggle Music"]')
    const pause = vi.spyOn(FakeAudio.prototype, 'pause')
    setPageVisibility('hidden')
    expect(pause).toHaveBeenCalledTimes(1)
    expect(toggle.attributes('data-playing')).toBe('true')
    setPageVisibility('visible')
    await flushPromises()
    expect(played).toHaveLength(2)
    await toggle.trigger('click')
    setPageVisibility('hidden')
    setPageVisibility('visible')
    await flushPromises()
    expect(pause).toHaveBeenCalledTimes(2)
    expect(played).toHaveLength(2)
    expect(toggle.attributes('data-playing')).toBe('false')
  })

  it('keeps the default background and a toggle that does nothing without an appearance', async () => {
    serveManifest({ game: {} })
    const wrapper = await mountLayout()
    expect(wrapper.get('.layout__background').attributes('src')).toBe('/background.png')
    await wrapper.get('button[aria-label="Toggle Music"]').trigger('click')
    expect(wrapper.get('[data-testid=music-toggle]').attributes('data-playing')).toBe('true')
    expect(played).toEqual([])
    expect(wrapper.findAll('[data-testid=carousel-card]')).toHaveLength(0)
  })

  it('logs a refused manifest and shows the view without game data', async () => {
    serveManifest(null, 404)
    const wrapper = await mountLayout()
    expect(console.error).toHaveBeenCalledWith('Lỗi trong quá trình khởi tạo layout:', new Error('Không thể tải manifest: 404'))
    expect(useGameStore().gameData).toBeNull()
    expect(wrapper.get('.layout__background').attributes('src')).toBe('/background.png')
  })

  it('turns a status left by a run closed during a download into the one whose button resumes it', async () => {
    launcher.files.set(launcher.configFile('local-game-state.json'), '{"status": "downloading_zip", "installedPath": "/games/ORLEK"}')
    serveManifest(null, 404)
    await mountLayout()
    expect(useGameStore().localState.status).toBe('zip_failed')
  })

  it('shows the music off when the appearance names no music, and the toggle then does nothing', async () => {
    serveManifest({ ...manifest, launcherAppearance: { backgroundImgUrl: 'http://h/bg.jpg' } })
    const wrapper = await mountLayout()
    const toggle = wrapper.get('button[aria-label="Toggle Music"]')
    expect(toggle.attributes('data-playing')).toBe('false')
    await toggle.trigger('click')
    expect(toggle.attributes('data-playing')).toBe('false')
    expect(played).toEqual([])
    expect(wrapper.get('.layout__background').attributes('src')).toBe('http://h/bg.jpg')
  })

  it('marks the manifest unavailable when the server cannot be reached, and sets the layout up on a read that works', async () => {
    let reload: (() => Promise<boolean>) | undefined
    const Reader = defineComponent({
      setup() {
        reload = inject(MANIFEST_RELOAD)
        return () => null
      },
    })
    launcher.host.answer('plugin:http|fetch', () => {
      throw 'error sending request: Connection refused'
    })
    const wrapper = mount(MainLayout, { global: { stubs: { GameManager: Reader, SettingsButton: true } } })
    await flushPromises()
    const game = useGameStore()
    expect(game.manifestUnavailable).toBe(true)
    expect(await reload!()).toBe(false)
    expect(game.manifestUnavailable).toBe(true)

    serveManifest(manifest)
    expect(await reload!()).toBe(true)
    await flushPromises()
    expect(game.manifestUnavailable).toBe(false)
    expect(game.gameData?.id).toBe('ORLEK')
    expect(wrapper.get('.layout__background').attributes('src')).toBe('http://h/bg.jpg')
    expect(played).toHaveLength(1)
    expect(wrapper.findAll('[data-testid=carousel-card]')).toHaveLength(3)
  })

  it('asks for a fresh manifest each time', async () => {
    serveManifest(manifest)
    await mountLayout()
    expect(launcher.host.callsOf('plugin:http|fetch')[0].args.url).toMatch(/\/launcher-pc\/manifest\.json\?t=\d+$/)
  })
})

describe('MainLayout window controls', () => {
  it('minimises and closes through the window plugin, with the fixed labels', async () => {
    serveManifest(null, 404)
    const wrapper = await mountLayout()
    await wrapper.get('button[aria-label="Minimize"]').trigger('click')
    await wrapper.get('button[aria-label="Close"]').trigger('click')
    const windowCalls = launcher.host.calls.map((call) => call.cmd).filter((cmd) => cmd.startsWith('plugin:window'))
    expect(windowCalls).toEqual(['plugin:window|minimize', 'plugin:window|close'])
  })

  it('moves the window on a primary press of its own background only', async () => {
    serveManifest(null, 404)
    const wrapper = await mountLayout()
    await wrapper.get('.layout__shade').trigger('mousedown', { button: 0 })
    await wrapper.get('.layout').trigger('mousedown', { button: 2 })
    await wrapper.get('button[aria-label="Close"]').trigger('mousedown', { button: 0 })
    await wrapper.get('[data-testid=media-carousel]').trigger('mousedown', { button: 0 })
    expect(launcher.host.callsOf('plugin:window|start_dragging')).toHaveLength(1)
  })
})
