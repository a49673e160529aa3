// The game manager's flow state: what the install, resume, verification and repair flows read and write,
// and what the main view shows of them. One state is made per game manager; flows get it through
// their FlowContext.
import { reactive } from 'vue'
import type { VerificationResult } from '../backend/types'
import type { GameData, IntegrityData } from '../documents/types'
import { compareVersions } from '../format'
import type { GameStore } from '../stores/game'
import { BUSY_STATUSES, type LocalGameState } from '../stores/localGameState'

export type CacheStatus = 'unknown' | 'checking' | 'valid' | 'invalid'

// The reference point of the download speed measurement.
export interface ProgressSnapshot {
  bytes: number
  // Milliseconds since 1970.
  time: number
}

export interface FlowState {
  // A flow runs: the main button is hidden and the progress pill shown. Kept in the `game` store as
  // `flowRunning`, so the settings panel sees it too.
  isUpdating: boolean
  // The progress pill's message and percentage (0 to 100).
  currentActionMessage: string
  progressValue: number
  // The error box's text; empty hides the box. Shown as text, never as HTML.
  errorMsg: string
  // Last measured download speed in bytes per second, and the time-left text.
  downloadSpeed: number
  remainingTime: string
  lastProgressSnapshot: ProgressSnapshot
  // The last dirty verification result (after filtering) and the integrity data it was checked against.
  verificationResult: VerificationResult | null
  integrityDataForRepair: IntegrityData | null
  // Dialogs and popups of the game manager.
  showIntegrityError: boolean
  showInstallMenu: boolean
  showAccountInputPopup: boolean
  // The last answer of the running poll.
  isGameRunning: boolean
  // What the cache button's title says.
  cacheStatus: CacheStatus
}

// A fresh flow state over the `game` store; `isUpdating` reads and writes the store's `flowRunning`.
export function createFlowState(game: GameStore): FlowState {
  return reactive({
    get isUpdating(): boolean {
      return game.flowRunning
    },
    set isUpdating(running: boolean) {
      game.flowRunning = running
    },
    currentActionMessage: '',
    progressValue: 0,
    errorMsg: '',
    downloadSpeed: 0,
    remainingTime: '',
    lastProgressSnapshot: { bytes: 0, time: 0 },
    verificationResult: null,
    integrityDataForRepair: null,
    showIntegrityError: false,
    showInstallMenu: false,
    showAccountInputPopup: false,
    isGameRunning: false,
    cacheStatus: 'unknown',
  }) as FlowState
}

// A status during which a flow works on the game folder.
export function isProcessingStatus(status: string | null | undefined): boolean {
  return status !== null && status !== undefined && BUSY_STATUSES.includes(status)
}

// A newer version than the recorded one is published. A comparison that fails (a version that is not a
// text) is logged and counts as no patch.
export function isPatchAvailable(local: LocalGameState, gameData: GameData | null): boolean {
  const installed = local.installedVersion
  const latest = gameData?.versioning?.latest
  if (!installed || !latest) return false
  try {
    return compareVersions(latest, installed) > 0
  } catch (error) {
    console.error('Lỗi khi so sánh phiên bản:', error)
    return false
  }
}

// Whether the main button, the link column and the progress pill are shown: always while the settings
// panel is closed; while it is open, only for an installed game with no flow running.
export function shouldShowButtons(isSettingsPanelOpen: boolean, status: string, isUpdating: boolean): boolean {
  return !isSettingsPanelOpen || (status === 'installed' && !isUpdating)
}
