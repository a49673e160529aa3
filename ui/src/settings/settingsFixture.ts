// What the settings panel's tests share: a fake launcher with a game folder on its in-memory disk,
// the `game` store, and a context whose page services are recorded instead of run.
import { createPinia, setActivePinia } from 'pinia'
import { vi } from 'vitest'
import { useGameStore, type GameStore } from '../stores/game'
import { installFakeLauncher, type FakeLauncher } from '../testing/fakeLauncher'
import { createSettingsContext, type SettingsContext } from './context'
import type { ServerModCatalog } from './modTypes'

export const GAME_FOLDER = '/home/player/Games/GTA San Andreas'

export interface SettingsFixture {
  launcher: FakeLauncher
  game: GameStore
  ctx: SettingsContext
  reloadPage: ReturnType<typeof vi.fn>
  panelToggled: ReturnType<typeof vi.fn>
  sendModsRepaired: ReturnType<typeof vi.fn>
  // Answers `check_folder_exists` and `check_file_exists` from the fake disk.
  answerPathChecks(): void
}

export function settingsFixture(options: { installedPath?: string | null } = {}): SettingsFixture {
  setActivePinia(createPinia())
  const launcher = installFakeLauncher()
  const game = useGameStore()
  game.localState.installedPath = options.installedPath === undefined ? GAME_FOLDER : options.installedPath
  const reloadPage = vi.fn()
  const panelToggled = vi.fn()
  const sendModsRepaired = vi.fn()
  const ctx = createSettingsContext({ game, reloadPage, panelToggled, sendModsRepaired })
  const isFolder = (path: string) => launcher.folders.has(path) || [...launcher.files.keys()].some((file) => file.startsWith(`${path}/`))
  return {
    launcher,
    game,
    ctx,
    reloadPage,
    panelToggled,
    sendModsRepaired,
    answerPathChecks() {
      launcher.host
        .answer('check_folder_exists', (args) => isFolder(String(args.path)))
        .answer('check_file_exists', (args) => launcher.files.has(String(args.path)))
    },
  }
}

// A catalog of three mods: a two-file HUD, a one-file sound pack and a mod without files.
export function sampleCatalog(): ServerModCatalog {
  return {
    version: '1',
    base_url: null,
    mods: {
      hud: {
        name: 'HUD mới',
        version: '1.2',
        files: [
          { path: 'mods/hud.asi', hash: 'AA', file_type: 'asi_plugin', size: 1536 },
          { path: 'mods/hud.txd', hash: 'BB', file_type: 'texture_file', size: 0 },
        ],
      },
      sound: { name: 'Âm thanh', version: '2', files: [{ path: 'cleo/sound.cs', hash: 'CC', file_type: 'cleo_script', size: 2_097_152 }] },
      empty: { name: 'Trống', version: '0', files: [] },
    },
  }
}
