// The resume flow, run by "Thử lại" after a failed flow and by "Cập nhật": it verifies the game folder
// against the newest integrity data, fetches what differs or is missing, rebuilds the integrity cache
// and records the published version. The stored status stays as it was while it runs.
import type { VerificationResult } from '../backend/types'
import * as bridge from '../bridge'
import { fetchIntegrityData } from '../documents/fetch'
import type { FlowContext } from './context'
import { filesToFetch } from './filesToFetch'
import { ensureFolder, errorText, restartSpeedMeasurement } from './shared'

export const MISSING_RESUME_INFORMATION = 'Lỗi: Thiếu thông tin để tiếp tục tải. Vui lòng cài lại từ đầu.'

function fail(ctx: FlowContext, error: unknown): void {
  ctx.state.errorMsg = `Lỗi khi tiếp tục tải: ${errorText(error)}`
  ctx.game.updateStatus('error')
  ctx.state.isUpdating = false
}

export async function handleResumeDownload(ctx: FlowContext): Promise<void> {
  const { state, game } = ctx
  const folder = game.localState.installedPath
  const latest = game.gameData?.versioning?.latest
  if (!folder || !latest) {
    state.errorMsg = MISSING_RESUME_INFORMATION
    // Without a manifest the recorded game stays as it is: only a state without a folder starts over.
    if (!folder) game.resetToDefault()
    return
  }
  try {
    await ensureFolder(folder)
  } catch (error) {
    fail(ctx, error)
    return
  }

  state.isUpdating = true
  state.currentActionMessage = 'Đang kiểm tra các file đã tải...'
  state.progressValue = 0
  try {
    const integrity = await fetchIntegrityData(game.selectedGraphicsPreset, 'check')
    const result = await bridge.invoke<VerificationResult>('smart_verify_game_integrity', {
      installPath: folder,
      gameVersion: latest,
      expectedFiles: integrity.allowedFiles,
      forbiddenFiles: integrity.forbiddenFiles,
      detectAllUnknownFiles: true,
    })
    const files = filesToFetch(result)
    if (files.length > 0) {
      state.currentActionMessage = `Chuẩn bị tải tiếp ${files.length} file...`
      restartSpeedMeasurement(state)
      await bridge.invoke('download_game_files', {
        installPath: folder,
        baseUrl: integrity.fileBaseUrl,
        filesToDownload: files,
      })
      state.currentActionMessage = 'Đang hoàn tất cài đặt...'
    } else {
      state.currentActionMessage = 'Tất cả file đã có. Đang hoàn tất...'
    }
    await bridge.invoke('create_integrity_cache_after_install', {
      installPath: folder,
      gameVersion: latest,
      expectedFiles: integrity.allowedFiles,
      graphicsPresetId: game.localState.selectedGraphicsPreset,
    })
    game.updateInstalledVersion(latest)
    game.updateStatus('installed')
    state.progressValue = 100
    state.isUpdating = false
  } catch (error) {
    fail(ctx, error)
  }
}
