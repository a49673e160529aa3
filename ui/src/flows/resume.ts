// Stand-in until the flow is written: it reports that it is not available and changes nothing else.
import type { FlowContext } from './context'
import { FLOW_NOT_AVAILABLE } from './shared'

export async function handleResumeDownload(ctx: FlowContext): Promise<void> {
  ctx.state.errorMsg = FLOW_NOT_AVAILABLE
}
