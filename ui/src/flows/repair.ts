// The road back from a dirty game folder to a clean one, over the last verification's result and
// integrity data: the mods fetched again, the stray files deleted, the bad and missing game files
// fetched, and the integrity cache rebuilt. The repair does not verify again; the next "Vào game" does.
import type { ModRepairReport } from '../backend/types'
import * as bridge from '../bridge'
import type { FlowContext } from './context'
import { filesToFetch } from './filesToFetch'
import { ensureFolder, errorText, pause, restartSpeedMeasurement } from './shared'

export interface DeleteOptions {
  // Try again when the first removal fails (default on); with `force` too, the second try is the
  // forced removal.
  retryOnFailure?: boolean
  force?: boolean
}

export type DeleteOutcome = { success: true } | { success: false; error: string }

export interface DeleteFailure {
  path: string
  error: string
}

export interface DeleteReport {
  deleted: number
  failures: DeleteFailure[]
}

// The pause after a warning that some stray files stay, so that the player can read it.
export const UNDELETED_WARNING_MS = 2000

// Removes one file: `delete_file_if_exists`, then, with both options on, `force_delete_file`.
export async function deleteFileWithFallback(path: string, options: DeleteOptions = {}): Promise<DeleteOutcome> {
  const { retryOnFailure = true, force = false } = options
  try {
    await bridge.invoke('delete_file_if_exists', { path })
    return { success: true }
  } catch (firstError) {
    if (!(retryOnFailure && force)) return { success: false, error: `Không thể xóa file ${path}. ${errorText(firstError)}` }
    try {
      await bridge.invoke('force_delete_file', { path })
      return { success: true }
    } catch (forcedError) {
      return { success: false, error: `Không thể xóa file ${path}. ${errorText(forcedError)}` }
    }
  }
}

// Removes the files one after another, in order.
export async function deleteFiles(paths: string[], options: DeleteOptions = {}): Promise<DeleteReport> {
  const report: DeleteReport = { deleted: 0, failures: [] }
  for (const path of paths) {
    const outcome = await deleteFileWithFallback(path, options)
    if (outcome.success) report.deleted += 1
    else report.failures.push({ path, error: outcome.error || 'Lỗi không xác định' })
  }
  return report
}

// A path that stays inside the folder it is joined onto: not empty, no NUL, not absolute, no drive
// prefix and no ".." component ("/" and "\" both count as separators).
export function isSafeRelativePath(path: string): boolean {
  if (path === '' || path.includes('\0')) return false
  if (path.startsWith('/') || path.startsWith('\\') || /^[A-Za-z]:/.test(path)) return false
  return !path.split(/[\\/]/).includes('..')
}

// Deletes the stray files under the game folder; answers how many stay. A path that would lead out of
// the folder is never deleted and counts as one that stays.
async function deleteStrayFiles(folder: string, strays: string[]): Promise<number> {
  const targets: string[] = []
  let refused = 0
  for (const stray of strays) {
    if (isSafeRelativePath(stray)) {
      targets.push(await bridge.path.join(folder, stray))
    } else {
      console.warn('Bỏ qua đường dẫn file lạ không an toàn:', stray)
      refused += 1
    }
  }
  const report = await deleteFiles(targets, { retryOnFailure: true, force: true })
  for (const failure of report.failures) console.warn(failure.error)
  return refused + report.failures.length
}

export async function handleRepair(ctx: FlowContext): Promise<void> {
  const { state, game } = ctx
  const result = state.verificationResult
  const integrity = state.integrityDataForRepair
  const folder = game.localState.installedPath
  if (!result || !integrity || !folder) {
    state.errorMsg = 'Không có đủ thông tin để sửa lỗi. Vui lòng thử lại.'
    game.updateStatus('error')
    return
  }
  try {
    await ensureFolder(folder)
  } catch (error) {
    console.error('Không thể tạo thư mục game:', error)
    return
  }
  state.showIntegrityError = false
  state.isUpdating = true
  // The verification before it left its own 100 %; the repair's pill starts from nothing.
  state.progressValue = 0
  game.updateStatus('repairing')
  restartSpeedMeasurement(state)
  try {
    try {
      const report = await bridge.invoke<ModRepairReport>('repair_mod_integrity', { installPath: folder })
      console.info(`Sửa mod: ${report?.repaired?.length ?? 0} file đã tải lại, ${report?.errors?.length ?? 0} lỗi`)
    } catch (error) {
      console.warn('Repair mod integrity failed (continue with game files):', error)
    }

    if (result.forbidden.length > 0) {
      state.currentActionMessage = `Đang xóa ${result.forbidden.length} file cấm...`
      const staying = await deleteStrayFiles(folder, result.forbidden)
      if (staying > 0) {
        state.currentActionMessage = `Cảnh báo: ${staying} file không thể xóa. Tiếp tục...`
        await pause(UNDELETED_WARNING_MS)
      }
    }

    const toFetch = filesToFetch(result)
    if (toFetch.length > 0) {
      state.currentActionMessage = `Chuẩn bị sửa ${toFetch.length} file...`
      await bridge.invoke('download_game_files', { installPath: folder, baseUrl: integrity.fileBaseUrl, filesToDownload: toFetch })
    }
    state.currentActionMessage = 'Đang cập nhật cache...'
    await bridge.invoke('create_integrity_cache_after_install', {
      installPath: folder,
      gameVersion: integrity.version,
      expectedFiles: integrity.allowedFiles,
      graphicsPresetId: game.localState.selectedGraphicsPreset,
    })
    // Only a repair that fetched files brings the folder to the published version.
    if (toFetch.length > 0) {
      game.updateInstalledVersion(integrity.version)
      game.updateStatus('installed')
      state.progressValue = 100
    } else {
      game.updateStatus('installed')
    }
  } catch (error) {
    state.errorMsg = `Lỗi khi sửa file: ${errorText(error)}`
    game.updateStatus('error')
  } finally {
    state.isUpdating = false
  }
}
