import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useHostChannel } from '../bridge'
import { useGameStore } from '../stores/game'
import { installFakeLauncher, type FakeLauncher } from '../testing/fakeLauncher'
import { reconcileStoredStatus } from './consistency'

let launcher: FakeLauncher

beforeEach(() => {
  setActivePinia(createPinia())
  launcher = installFakeLauncher()
  launcher.host
    .answer('check_folder_exists', (args) => launcher.folders.has(String(args.path)))
    .answer('plugin:path|dirname', (args) => String(args.path).replace(/\/[^/]+$/, '') || '/')
})

afterEach(() => {
  useHostChannel(null)
  vi.restoreAllMocks()
})

describe('the stored status when the main view opens', () => {
  it.each([
    ['downloading_zip', 'zip_failed'],
    ['unzipping', 'zip_failed'],
    ['downloading_single', 'error'],
    ['verifying', 'error'],
    ['repairing', 'error'],
  ])('a run interrupted in %s resumes from %s', async (stored, expected) => {
    const game = useGameStore()
    game.localState.status = stored
    game.localState.installedPath = '/games/ORLEK'
    await reconcileStoredStatus(game)
    expect(game.localState.status).toBe(expected)
    expect(game.localState.installedPath).toBe('/games/ORLEK')
  })

  it.each(['installed', 'repair_needed', 'error', 'zip_failed'])(
    'a %s game whose folder is gone from a present parent resets to the defaults',
    async (stored) => {
      launcher.folders.add('/games')
      const game = useGameStore()
      Object.assign(game.localState, { status: stored, installedPath: '/games/ORLEK', installedVersion: '1.0.0' })
      await reconcileStoredStatus(game)
      expect(game.localState).toMatchObject({ status: 'not_installed', installedPath: null, installedVersion: null })
    },
  )

  it('keeps the state when the folder is there, or when its drive is not mounted yet', async () => {
    launcher.folders.add('/games/ORLEK')
    const game = useGameStore()
    Object.assign(game.localState, { status: 'installed', installedPath: '/games/ORLEK' })
    await reconcileStoredStatus(game)
    expect(game.localState.status).toBe('installed')
    game.localState.installedPath = '/media/usb/ORLEK'
    await reconcileStoredStatus(game)
    expect(game.localState.installedPath).toBe('/media/usb/ORLEK')
    expect(launcher.host.callsOf('plugin:fs|write_text_file')).toHaveLength(0)
  })

  it('asks nothing for a game that is not installed', async () => {
    const game = useGameStore()
    game.localState.installedPath = '/games/ORLEK'
    await reconcileStoredStatus(game)
    expect(launcher.host.callsOf('check_folder_exists')).toHaveLength(0)
  })

  it('leaves the state alone when the check fails', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    launcher.host.answer('check_folder_exists', () => {
      throw 'Command check_folder_exists not found'
    })
    const game = useGameStore()
    Object.assign(game.localState, { status: 'installed', installedPath: '/games/ORLEK' })
    await reconcileStoredStatus(game)
    expect(game.localState.status).toBe('installed')
  })
})
