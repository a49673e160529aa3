import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { flushPromises } from '@vue/test-utils'
import { useHostChannel } from '../bridge'
import type { LauncherManifest } from '../documents/types'
import { installFakeLauncher, type FakeLauncher } from '../testing/fakeLauncher'
import { useGameStore } from './game'

let launcher: FakeLauncher
// The defaults as a reader of the file sees them.
const DEFAULTS = {
  installedVersion: null,
  installedPath: null,
  sampCachePath: null,
  selectedPackageId: null,
  selectedGraphicsPreset: null,
  status: 'not_installed',
}
const stateFile = () => launcher.configFile('local-game-state.json')

beforeEach(() => {
  setActivePinia(createPinia())
  launcher = installFakeLauncher()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  useHostChannel(null)
  vi.restoreAllMocks()
})

function manifestWith(presets: { id: string; isDefault?: boolean }[]): LauncherManifest {
  return { game: { id: 'ORLEK', graphicsPresets: presets.map((preset) => ({ name: preset.id, ...preset })) } }
}

describe('loadLocalState', () => {
  it('uses the defaults and writes nothing when there is no file', async () => {
    const game = useGameStore()
    await game.loadLocalState()
    expect(game.isLoaded).toBe(true)
    expect(game.localState.status).toBe('not_installed')
    expect(launcher.host.callsOf('plugin:fs|write_text_file')).toHaveLength(0)
  })

  it('overlays the file on the defaults and writes all six keys, then the unknown ones', async () => {
    launcher.files.set(stateFile(), '{"status": "installed", "futureKey": {"a": 1}}')
    const game = useGameStore()
    await game.loadLocalState()
    expect(game.localState.installedPath).toBeNull()
    game.updateStatus('repair_needed')
    await game.saveLocalState()
    expect(launcher.files.get(stateFile())).toBe(
      [
        '{',
        '  "installedVersion": null,',
        '  "installedPath": null,',
        '  "sampCachePath": null,',
        '  "selectedPackageId": null,',
        '  "selectedGraphicsPreset": null,',
        '  "status": "repair_needed",',
        '  "futureKey": {',
        '    "a": 1',
        '  }',
        '}',
      ].join('\n'),
    )
  })

  it.each([
    ['text that is not JSON', '{"status": "installed"'],
    ['an array', '["installed"]'],
    ['a text', '"installed"'],
    ['null', 'null'],
  ])('counts %s as unreadable: defaults, and the file is replaced at the next save', async (_label, text) => {
    launcher.files.set(stateFile(), text)
    const game = useGameStore()
    await game.loadLocalState()
    expect(game.isLoaded).toBe(true)
    expect(game.localState).toEqual(DEFAULTS)
    expect(console.error).toHaveBeenCalledWith('❌ Lỗi khi đọc file trạng thái cục bộ:', expect.anything())
    expect(launcher.files.get(stateFile())).toBe(text)
    game.updateInstallPath('/games/ORLEK')
    await game.saveLocalState()
    expect(JSON.parse(launcher.files.get(stateFile())!)).toMatchObject({ installedPath: '/games/ORLEK', status: 'not_installed' })
  })

  it('shares one read between two loads that start together', async () => {
    launcher.files.set(stateFile(), '{"status": "installed"}')
    const game = useGameStore()
    await Promise.all([game.loadLocalState(), game.loadLocalState()])
    expect(launcher.host.callsOf('plugin:fs|read_text_file')).toHaveLength(1)
    await game.loadLocalState()
    expect(launcher.host.callsOf('plugin:fs|read_text_file')).toHaveLength(2)
  })
})

describe('saveLocalState', () => {
  it('ends with the latest state when saves overlap, however slowly each one writes', async () => {
    const game = useGameStore()
    let firstWriteHasRead!: () => void
    const firstWriteRead = new Promise<void>((resolve) => (firstWriteHasRead = resolve))
    let landFirstWrite!: () => void
    let writes = 0
    launcher.host.answer('plugin:fs|write_text_file', (args) => {
      const land = () => launcher.files.set(String(args.path), String(args.contents))
      if (writes++ > 0) {
        land()
        return null
      }
      // The first write has taken its text and is slow: unqueued, it would land after the later ones.
      return new Promise((resolve) => {
        landFirstWrite = () => {
          land()
          resolve(null)
        }
        firstWriteHasRead()
      })
    })
    game.updateStatus('downloading_zip')
    await firstWriteRead
    game.updateStatus('unzipping')
    game.updateStatus('installed')
    await flushPromises()
    landFirstWrite()
    await flushPromises()
    expect(JSON.parse(launcher.files.get(stateFile())!).status).toBe('installed')
  })

  it('creates the configuration folder first and never throws when the write is refused', async () => {
    launcher.host.answer('plugin:fs|write_text_file', () => {
      throw 'Permission denied (os error 13)'
    })
    const game = useGameStore()
    await expect(game.saveLocalState()).resolves.toBeUndefined()
    expect(launcher.host.calls[0].cmd).toBe('ensure_config_dir_exists')
    expect(console.error).toHaveBeenCalledWith('❌ Không thể lưu trạng thái cục bộ:', 'Permission denied (os error 13)')
    game.updateStatus('installed')
    expect(game.localState.status).toBe('installed')
  })
})

describe('mergeManifest and the preset getters', () => {
  it('chooses the first preset marked default when none is chosen, and saves it', async () => {
    const game = useGameStore()
    game.mergeManifest(manifestWith([{ id: 'low' }, { id: 'high', isDefault: true }, { id: 'ultra', isDefault: true }]))
    await flushPromises()
    expect(game.localState.selectedGraphicsPreset).toBe('high')
    expect(game.selectedGraphicsPreset?.id).toBe('high')
    expect(game.defaultGraphicsPreset?.id).toBe('high')
    expect(JSON.parse(launcher.files.get(stateFile())!).selectedGraphicsPreset).toBe('high')
  })

  it('takes the first preset when none is marked default', () => {
    const game = useGameStore()
    game.mergeManifest(manifestWith([{ id: 'low' }, { id: 'high' }]))
    expect(game.localState.selectedGraphicsPreset).toBe('low')
  })

  it('keeps a chosen preset, even one the manifest lacks, and writes nothing for it', async () => {
    const game = useGameStore()
    game.localState.selectedGraphicsPreset = 'gone'
    game.mergeManifest(manifestWith([{ id: 'low', isDefault: true }]))
    await flushPromises()
    expect(game.localState.selectedGraphicsPreset).toBe('gone')
    expect(game.selectedGraphicsPreset).toBeNull()
    expect(launcher.host.callsOf('plugin:fs|write_text_file')).toHaveLength(0)
  })

  it('has no presets without game data', () => {
    const game = useGameStore()
    expect(game.defaultGraphicsPreset).toBeNull()
    expect(game.availableGraphicsPresets).toEqual([])
    game.mergeManifest({ game: {} })
    expect(game.localState.selectedGraphicsPreset).toBeNull()
    expect(game.gameData).toEqual({})
  })

  it.each<[string, unknown]>([
    ['an object', { high: { id: 'high' } }],
    ['a text', 'high'],
    ['a number', 7],
  ])('counts presets given as %s as none, with a stored preset id too', (_kind, presets) => {
    const game = useGameStore()
    game.localState.selectedGraphicsPreset = 'high'
    game.mergeManifest({ game: { id: 'ORLEK', graphicsPresets: presets as never } })
    expect(game.selectedGraphicsPreset).toBeNull()
    expect(game.defaultGraphicsPreset).toBeNull()
    expect(game.availableGraphicsPresets).toEqual([])
    game.localState.selectedGraphicsPreset = null
    game.mergeManifest({ game: { id: 'ORLEK', graphicsPresets: presets as never } })
    expect(game.localState.selectedGraphicsPreset).toBeNull()
  })
})

describe('resetToDefault', () => {
  it('drops every key, the unknown ones too, and saves the defaults', async () => {
    launcher.files.set(stateFile(), '{"status": "installed", "installedPath": "/g", "extra": 1}')
    const game = useGameStore()
    await game.loadLocalState()
    game.resetToDefault()
    await game.saveLocalState()
    expect(JSON.parse(launcher.files.get(stateFile())!)).toEqual(DEFAULTS)
  })
})
