// The game manager's flows, bound to its flow context. A flow reports its own failures in the flow
// state; whatever it lets escape is logged and ends the flow, so the main button comes back instead of
// staying hidden behind a pill that no longer moves.
import type { FlowContext } from '../flows/context'
import { handleInstall } from '../flows/install'
import { handleRepair } from '../flows/repair'
import { handleResumeDownload } from '../flows/resume'
import { runIntegrityCheckAndLaunch } from '../flows/verification'

export interface FlowRunner {
  install(): Promise<void>
  repair(): Promise<void>
  resume(): Promise<void>
  // Without a nickname the verification does not launch the game.
  verify(nickname?: string): Promise<void>
}

export function useFlowRunner(ctx: FlowContext): FlowRunner {
  async function runFlow(flow: () => Promise<void>): Promise<void> {
    try {
      await flow()
    } catch (error) {
      console.error('Lỗi không mong đợi trong luồng xử lý:', error)
      ctx.state.isUpdating = false
    }
  }
  return {
    install: () => runFlow(() => handleInstall(ctx)),
    repair: () => runFlow(() => handleRepair(ctx)),
    resume: () => runFlow(() => handleResumeDownload(ctx)),
    verify: (nickname?: string) => runFlow(() => runIntegrityCheckAndLaunch(ctx, nickname)),
  }
}
