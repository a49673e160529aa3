// The main view's check of the stored status when it opens. A busy status left by a run that was closed
// during a flow becomes the status whose button resumes it; a recorded game folder that is gone resets
// the state, but only when its parent folder is there (a drive that is not mounted yet must not wipe it).
import * as bridge from '../bridge'
import type { GameStore } from '../stores/game'
import type { GameStatus } from '../stores/localGameState'

const RESUMABLE_STATUS: Record<string, GameStatus> = {
  downloading_zip: 'zip_failed',
  unzipping: 'zip_failed',
  downloading_single: 'error',
  verifying: 'error',
  repairing: 'error',
}

const STATUSES_WITH_A_FOLDER: readonly string[] = ['installed', 'repair_needed', 'error', 'zip_failed']

// Runs once the local state is loaded and before any flow starts. Never throws: a check that fails
// leaves the state as it is.
export async function reconcileStoredStatus(game: GameStore): Promise<void> {
  const stored = game.localState.status
  const resumable = RESUMABLE_STATUS[stored]
  if (resumable) {
    game.updateStatus(resumable)
    return
  }
  const folder = game.localState.installedPath
  if (!folder || !STATUSES_WITH_A_FOLDER.includes(stored)) return
  try {
    if (await bridge.invoke<boolean>('check_folder_exists', { path: folder })) return
    const parent = await bridge.path.dirname(folder)
    if (await bridge.invoke<boolean>('check_folder_exists', { path: parent })) game.resetToDefault()
  } catch (error) {
    console.warn('Không thể kiểm tra thư mục game:', error)
  }
}
