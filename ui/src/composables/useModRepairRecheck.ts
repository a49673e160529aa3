// The verification that the settings panel asks for after it repaired the mods.
//
// Such a request waits for the manifest's first read and for any running flow to end, so two flows never
// drive the flow state at once. An open install or account dialog counts as a flow about to run: its
// confirmation starts one at once, and the check would otherwise begin behind the dialog and still be
// running when that flow starts. Requests that arrive while one waits join it; one that arrives while
// its verification runs is queued behind it, since the mods may have changed after that check began.
// Only a game that counts as installed is checked again: an install that was broken off keeps the
// retry its own status offers instead of being judged as a damaged game.
import { ref, watch, type Ref } from 'vue'
import type { FlowContext } from '../flows/context'
import { pause } from '../flows/shared'
import { runIntegrityCheckAndLaunch } from '../flows/verification'

export interface ModRepairRecheck {
  // Between a request and the verification it asks for, the pill already carries the message of that
  // wait, as a running flow's pill would.
  readonly recheckAnnounced: Readonly<Ref<boolean>>
  // Asks for a verification; answers once the one it joined or queued has ended.
  verifyAfterModRepair(): Promise<void>
}

const RECHECKED_STATUSES: readonly string[] = ['installed', 'repair_needed']

export function useModRepairRecheck(ctx: FlowContext, status: Readonly<Ref<string>>, manifestRead: Promise<void>): ModRepairRecheck {
  const { state, game } = ctx
  const recheckAnnounced = ref(false)
  let waitingRecheck: Promise<void> | null = null
  let recheckQueue: Promise<void> = Promise.resolve()

  // A dialog that starts a flow counts as that flow.
  const flowRunsOrDialogOpen = () => game.flowRunning || state.showInstallMenu || state.showAccountInputPopup

  function whenNoFlowRuns(): Promise<void> {
    if (!flowRunsOrDialogOpen()) return Promise.resolve()
    return new Promise((resolve) => {
      const stop = watch(flowRunsOrDialogOpen, (running) => {
        if (running) return
        stop()
        resolve()
      })
    })
  }

  function recheckWanted(): boolean {
    if (RECHECKED_STATUSES.includes(status.value)) return true
    console.info(`Bỏ qua kiểm tra lại sau khi sửa mod: trạng thái game là "${status.value}".`)
    return false
  }

  // `started` ends the time in which further requests join this one.
  async function recheckAfterModRepair(started: () => void) {
    try {
      await manifestRead
      await whenNoFlowRuns()
      if (!recheckWanted()) return
      state.currentActionMessage = 'Đang kiểm tra lại sau khi sửa mod...'
      state.progressValue = 0
      recheckAnnounced.value = true
      await pause(300)
      await whenNoFlowRuns()
      if (!recheckWanted()) return
      if (!game.gameData) {
        console.warn('Bỏ qua kiểm tra lại sau khi sửa mod: chưa có dữ liệu game.')
        return
      }
      started()
      await runIntegrityCheckAndLaunch(ctx)
    } catch (error) {
      console.error('Lỗi khi kiểm tra lại sau khi sửa mod:', error)
    } finally {
      started()
      recheckAnnounced.value = false
    }
  }

  function verifyAfterModRepair(): Promise<void> {
    state.showIntegrityError = false
    if (waitingRecheck) return waitingRecheck
    const queued: Promise<void> = recheckQueue.then(() =>
      recheckAfterModRepair(() => {
        if (waitingRecheck === queued) waitingRecheck = null
      }),
    )
    waitingRecheck = queued
    recheckQueue = queued
    return queued
  }

  return { recheckAnnounced, verifyAfterModRepair }
}
