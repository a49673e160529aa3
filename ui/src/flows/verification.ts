// Stand-in until the flow is written: it reports that it is not available and changes nothing else.
// With a nickname the flow launches the game after a clean check; without one it only verifies.
import type { FlowContext } from './context'
import { FLOW_NOT_AVAILABLE } from './shared'

export async function runIntegrityCheckAndLaunch(ctx: FlowContext, nickname?: string): Promise<void> {
  void nickname
  ctx.state.errorMsg = FLOW_NOT_AVAILABLE
}
