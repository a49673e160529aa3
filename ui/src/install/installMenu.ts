// The install dialog's state and steps, apart from the page: reading the drive list, the automatic
// drive and preset choices, the suggested folder, the existing-folder picker and the confirmation.
// InstallMenu.vue binds them; tests run them against a fake host.
import { reactive } from 'vue'
import type { DriveInfo } from '../backend/types'
import * as bridge from '../bridge'
import { errorText } from '../flows/shared'
import type { GameStore } from '../stores/game'
import { chooseDrive, FALLBACK_GAME_ID, gameFolderId, installBaseFolder } from './drives'

export type InstallMenuMode = 'new' | 'existing'

export interface InstallMenuState {
  mode: InstallMenuMode
  drives: DriveInfo[]
  // The drive list is being read.
  isLoading: boolean
  // The drive list's failure text.
  error: string | null
  // The chosen drive's mount path, shown as it is.
  selectedDrive: string
  selectedPresetId: string
  existingPath: string
  // A confirmation or the folder picker is in progress.
  busy: boolean
  // The dialog's own error line.
  errMsg: string
  // The user's home folder; none until it is known or when it cannot be read.
  homeFolder: string | null
  // The folder a new installation goes to; empty while no drive is chosen.
  suggestedInstallPath: string
}

// What the dialog sends to the game manager.
export interface InstallMenuEvents {
  close(): void
  proceed(): void
  verify(): void
}

export const EXISTING_FOLDER_TITLE = 'Chọn thư mục game hiện có'

export function createInstallMenuState(): InstallMenuState {
  return reactive({
    mode: 'new',
    drives: [],
    isLoading: true,
    error: null,
    selectedDrive: '',
    selectedPresetId: '',
    existingPath: '',
    busy: false,
    errMsg: '',
    homeFolder: null,
    suggestedInstallPath: '',
  }) as InstallMenuState
}

export function selectedDriveInfo(state: InstallMenuState): DriveInfo | null {
  return state.drives.find((drive) => drive.letter === state.selectedDrive) ?? null
}

// The game id of the suggested folder: the game data's, or "ORLEK" when it names none that can be a
// folder name (the install itself then refuses).
export function suggestedGameId(game: GameStore): string {
  return gameFolderId(game.gameData) ?? FALLBACK_GAME_ID
}

// Reads the drive list and the home folder, then picks a drive when none is chosen yet.
export async function loadDrives(state: InstallMenuState): Promise<void> {
  state.isLoading = true
  const home = bridge.path.homeDir().catch((error: unknown) => {
    console.warn('Không thể xác định thư mục người dùng:', error)
    return null
  })
  try {
    state.drives = await bridge.invoke<DriveInfo[]>('get_drives_info')
  } catch (error) {
    console.error('Lỗi khi lấy thông tin ổ đĩa:', error)
    state.error = 'Không thể tải danh sách ổ đĩa.'
  } finally {
    state.homeFolder = await home
    state.isLoading = false
  }
  if (state.selectedDrive === '') {
    const chosen = chooseDrive(state.drives)
    if (chosen) state.selectedDrive = chosen.letter
  }
}

// While no preset is chosen and the presets are known, the default one is taken.
export function chooseDefaultPreset(state: InstallMenuState, game: GameStore): void {
  if (state.selectedPresetId !== '') return
  const preset = game.defaultGraphicsPreset
  if (preset) state.selectedPresetId = preset.id
}

// The folder a new installation on the chosen drive goes to; empty while no drive is chosen.
export async function suggestInstallPath(state: InstallMenuState, game: GameStore): Promise<string> {
  const drive = selectedDriveInfo(state)
  if (!drive) return ''
  return bridge.path.join(installBaseFolder(drive, state.drives, state.homeFolder), suggestedGameId(game))
}

// Recomputes `suggestedInstallPath`; an answer that arrives after a newer choice is dropped.
export async function refreshSuggestedPath(state: InstallMenuState, game: GameStore): Promise<void> {
  const drive = state.selectedDrive
  let suggested = ''
  try {
    suggested = await suggestInstallPath(state, game)
  } catch (error) {
    console.error('Không thể tạo đường dẫn cài đặt:', error)
  }
  if (state.selectedDrive === drive) state.suggestedInstallPath = suggested
}

// The folder picker of the existing mode.
export async function browseExistingFolder(state: InstallMenuState): Promise<void> {
  state.busy = true
  try {
    const chosen = await bridge.invoke<string | null>('select_folder_dialog', { title: EXISTING_FOLDER_TITLE })
    if (typeof chosen === 'string' && chosen.trim() !== '') state.existingPath = chosen
  } catch (error) {
    state.errMsg = errorText(error) || 'Không thể mở hộp thoại chọn thư mục.'
  } finally {
    state.busy = false
  }
}

// "Xác nhận": stores the choice and hands over to the game manager, closing the dialog first.
export async function confirmInstallMenu(state: InstallMenuState, game: GameStore, events: InstallMenuEvents): Promise<void> {
  state.errMsg = ''
  state.busy = true
  try {
    if (state.mode === 'new') {
      if (!selectedDriveInfo(state)) {
        state.errMsg = 'Vui lòng chọn ổ đĩa.'
        return
      }
      if (state.selectedPresetId === '') {
        state.errMsg = 'Vui lòng chọn cấu hình đồ hoạ.'
        return
      }
      // Worked out afresh, so a confirmation right after a drive change uses that drive.
      const folder = await suggestInstallPath(state, game)
      game.updateSelectedGraphicsPreset(state.selectedPresetId)
      if (folder !== '') game.updateInstallPath(folder)
      events.close()
      events.proceed()
    } else {
      const folder = state.existingPath.trim()
      if (folder === '') {
        state.errMsg = 'Vui lòng chọn thư mục game hiện có.'
        return
      }
      game.updateInstallPath(folder)
      game.updateStatus('verifying')
      events.close()
      events.verify()
    }
  } catch (error) {
    state.errMsg = errorText(error) || 'Có lỗi xảy ra.'
  } finally {
    state.busy = false
  }
}
