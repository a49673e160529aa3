// What the backend's progress events do to the flow state while the game manager is shown.
import type { DownloadFinishedPayload, ExtractProgressPayload, ProgressPayload } from '../backend/types'
import { formatRemainingTime } from '../format'
import type { GameStore } from '../stores/game'
import type { FlowState } from './flowState'

// The speed is measured over at least half a second of progress, so frequent events do not make it jump.
const SPEED_WINDOW_SECONDS = 0.5

// "download-progress": the message and percentage, and every half second the speed and the time left.
export function handleDownloadProgress(state: FlowState, payload: ProgressPayload, now: number = Date.now()): void {
  state.currentActionMessage = `Đang tải file ${payload.files_done}/${payload.total_files}: ${payload.current_file}`
  state.progressValue = payload.percentage
  const elapsed = (now - state.lastProgressSnapshot.time) / 1000
  if (elapsed <= SPEED_WINDOW_SECONDS) return
  const speed = (payload.bytes_done - state.lastProgressSnapshot.bytes) / elapsed
  state.downloadSpeed = speed
  // A speed of 0 keeps the previous estimate; bytes beyond the total (a retried file) give no text.
  if (speed > 0) state.remainingTime = formatRemainingTime((payload.total_bytes - payload.bytes_done) / speed)
  state.lastProgressSnapshot = { bytes: payload.bytes_done, time: now }
}

// "extract-progress": the percentage, once it has moved by a whole point.
export function handleExtractProgress(state: FlowState, payload: ExtractProgressPayload): void {
  if (!(payload.total > 0)) return
  const percentage = Math.round((payload.current / payload.total) * 100)
  if (Math.abs(percentage - state.progressValue) < 1) return
  state.currentActionMessage = `Đang xử lý ${payload.current}/${payload.total} file...`
  state.progressValue = percentage
}

// "download-finished": the speed line ends; an error is shown at once. The flow's own failure handling,
// which follows the command's rejection, then sets the final message and status.
export function handleDownloadFinished(state: FlowState, game: GameStore, payload: DownloadFinishedPayload): void {
  state.downloadSpeed = 0
  state.remainingTime = ''
  if (payload.error) {
    state.errorMsg = `Lỗi khi tải game: ${payload.error}`
    game.updateStatus('error')
    state.isUpdating = false
  }
}
