// Whether the game runs, asked every few seconds while the component is mounted, and the Discord
// presence that follows the answer.
import { onMounted, onUnmounted, watch } from 'vue'
import type { FlowContext } from '../flows/context'
import { checkGameRunning, RUNNING_POLL_MS, showRunningPresence } from '../gameStatus/running'

export function useRunningPoll(ctx: Pick<FlowContext, 'state' | 'game' | 'user'>): void {
  const { state, game, user } = ctx
  let poll: ReturnType<typeof setInterval> | null = null
  async function checkGameStatus() {
    state.isGameRunning = await checkGameRunning(game)
  }
  watch(
    () => state.isGameRunning,
    (running) => void showRunningPresence(running, game, user),
  )

  onMounted(() => {
    void checkGameStatus()
    poll = setInterval(() => void checkGameStatus(), RUNNING_POLL_MS)
  })

  onUnmounted(() => {
    if (poll !== null) clearInterval(poll)
  })
}
