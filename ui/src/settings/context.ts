// The settings panel's state and everything its actions work with, handed over as one parameter so
// that tests run the actions against a fake host, fake timers and scripted page services.
import { reactive } from 'vue'
import type { GameStore } from '../stores/game'
import { sendModsRepaired, type ModsRepairedDetail, type SettingsTab } from '../signals/windowEvents'
import type { ModIntegrityMap } from './modList'
import { useModManager, type ModManager } from './modManager'

export interface SettingsPanelState {
  isPanelOpen: boolean
  activeTab: SettingsTab
  // A recovery tool runs: the three tool buttons are disabled.
  isLoading: boolean
  // The folder shown in the read-only path field.
  manualPath: string
  isOpeningFolder: boolean
  isValidatingPath: boolean
  // The mods were reloaded for the panel since the start.
  hasReloadedModsOnce: boolean
  // The system tab's message box: folder actions, recovery tools and the mods tab's security scan.
  recoveryMessage: string
  // What the last mod verification reported per mod.
  modIntegrityMap: ModIntegrityMap
  // Ids of the mods being removed / downloaded; each row is busy on its own.
  deletingMods: string[]
  downloadingMods: string[]
  isScanningWhitelist: boolean
  // The yes/no question the page shows, with the answer it waits for.
  confirmation: { message: string; answer: (yes: boolean) => void } | null
}

export function createSettingsPanelState(): SettingsPanelState {
  return reactive({
    isPanelOpen: false,
    activeTab: 'system',
    isLoading: false,
    manualPath: '',
    isOpeningFolder: false,
    isValidatingPath: false,
    hasReloadedModsOnce: false,
    recoveryMessage: '',
    modIntegrityMap: {},
    deletingMods: [],
    downloadingMods: [],
    isScanningWhitelist: false,
    confirmation: null,
  }) as SettingsPanelState
}

// What the panel needs of the page around it.
export interface PageServices {
  // Starts the interface again from the splash screen.
  reloadPage: () => void
  // Tells the main layout that the panel opened or closed.
  panelToggled: (open: boolean) => void
  sendModsRepaired: (detail: ModsRepairedDetail) => void
}

export interface SettingsContext extends PageServices {
  panel: SettingsPanelState
  mods: ModManager
  game: GameStore
}

export function createSettingsContext(parts: Pick<SettingsContext, 'game'> & Partial<Omit<SettingsContext, 'game'>>): SettingsContext {
  return {
    panel: parts.panel ?? createSettingsPanelState(),
    mods: parts.mods ?? useModManager(),
    game: parts.game,
    reloadPage: parts.reloadPage ?? (() => window.location.reload()),
    panelToggled: parts.panelToggled ?? (() => {}),
    sendModsRepaired: parts.sendModsRepaired ?? sendModsRepaired,
  }
}

// The game folder: the local state's `installedPath`, or empty.
export function currentPath(ctx: Pick<SettingsContext, 'game'>): string {
  return ctx.game.localState.installedPath ?? ''
}

export function hasGameFolder(ctx: Pick<SettingsContext, 'game'>): boolean {
  return currentPath(ctx).trim() !== ''
}

// Changing the game folder and the recovery tools wait while a flow of the game manager works on it.
export function folderToolsLocked(ctx: Pick<SettingsContext, 'panel' | 'game'>): boolean {
  return ctx.panel.isLoading || ctx.game.flowRunning
}

// Asks a yes/no question in the page and waits for the answer.
export function askConfirmation(panel: SettingsPanelState, message: string): Promise<boolean> {
  // A question still open is answered no: only one is shown at a time.
  panel.confirmation?.answer(false)
  return new Promise((resolve) => {
    panel.confirmation = {
      message,
      answer: (yes) => {
        panel.confirmation = null
        resolve(yes)
      },
    }
  })
}
