import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { computed } from 'vue'
import { createFlowContext, type FlowContext } from '../flows/context'
import { createFlowState } from '../flows/flowState'
import { useGameStore } from '../stores/game'
import { useUserStore } from '../stores/user'
import { sampleGameData } from '../testing/installedGame'
import { useModRepairRecheck } from './useModRepairRecheck'

const verification = vi.hoisted(() => ({ runIntegrityCheckAndLaunch: vi.fn(async () => {}) }))
vi.mock('../flows/verification', () => verification)
const check = verification.runIntegrityCheckAndLaunch

let ctx: FlowContext

function recheck() {
  const status = computed(() => String(ctx.game.localState.status ?? ''))
  return useModRepairRecheck(ctx, status, Promise.resolve())
}

beforeEach(() => {
  vi.useFakeTimers()
  setActivePinia(createPinia())
  const game = useGameStore()
  game.isLoaded = true
  game.localState.status = 'installed'
  game.remoteState.gameData = sampleGameData()
  ctx = createFlowContext({ state: createFlowState(game), game, user: useUserStore() })
  check.mockReset()
  for (const level of ['info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
})

afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('the verification after a mod repair', () => {
  it('announces the wait in the pill, and takes the announcement back once the verification ran', async () => {
    const { recheckAnnounced, verifyAfterModRepair } = recheck()
    const done = verifyAfterModRepair()
    await vi.advanceTimersByTimeAsync(0)
    expect([recheckAnnounced.value, ctx.state.currentActionMessage, ctx.state.progressValue]).toEqual([
      true,
      'Đang kiểm tra lại sau khi sửa mod...',
      0,
    ])
    await vi.advanceTimersByTimeAsync(300)
    await done
    expect(check.mock.calls).toEqual([[ctx]])
    expect(recheckAnnounced.value).toBe(false)
  })

  it('judges the status again after its pause: a game no longer installed by then is not checked', async () => {
    const { recheckAnnounced, verifyAfterModRepair } = recheck()
    const done = verifyAfterModRepair()
    await vi.advanceTimersByTimeAsync(100)
    ctx.game.localState.status = 'not_installed'
    await vi.advanceTimersByTimeAsync(200)
    await done
    expect(check).not.toHaveBeenCalled()
    expect(recheckAnnounced.value).toBe(false)
    expect(console.info).toHaveBeenCalledWith('Bỏ qua kiểm tra lại sau khi sửa mod: trạng thái game là "not_installed".')
  })

  it('answers every request that joined a waiting one with that one', async () => {
    const { verifyAfterModRepair } = recheck()
    const first = verifyAfterModRepair()
    const second = verifyAfterModRepair()
    expect(second).toBe(first)
    await vi.advanceTimersByTimeAsync(300)
    expect(check).toHaveBeenCalledTimes(1)
  })

  it('logs a verification that fails and still runs the request queued behind it', async () => {
    let finishFirst: (error: Error) => void = () => {}
    check.mockImplementationOnce(() => new Promise<void>((_resolve, reject) => (finishFirst = reject)))
    const { recheckAnnounced, verifyAfterModRepair } = recheck()
    const first = verifyAfterModRepair()
    await vi.advanceTimersByTimeAsync(300)
    const second = verifyAfterModRepair()
    expect(second).not.toBe(first)
    const failure = new Error('verification broke')
    finishFirst(failure)
    await first
    expect(console.error).toHaveBeenCalledWith('Lỗi khi kiểm tra lại sau khi sửa mod:', failure)
    await vi.advanceTimersByTimeAsync(300)
    await second
    expect(check).toHaveBeenCalledTimes(2)
    expect(recheckAnnounced.value).toBe(false)
  })

  it.each(['showAccountInputPopup', 'showInstallMenu'] as const)('waits while %s is set, as for a flow about to run', async (dialog) => {
    ctx.state[dialog] = true
    const { recheckAnnounced, verifyAfterModRepair } = recheck()
    const done = verifyAfterModRepair()
    await vi.advanceTimersByTimeAsync(1000)
    expect(recheckAnnounced.value).toBe(false)
    expect(check).not.toHaveBeenCalled()
    ctx.state[dialog] = false
    await vi.advanceTimersByTimeAsync(300)
    await done
    expect(check.mock.calls).toEqual([[ctx]])
  })

  it('closes the integrity popup at once, even while another request waits', () => {
    const { verifyAfterModRepair } = recheck()
    void verifyAfterModRepair()
    ctx.state.showIntegrityError = true
    void verifyAfterModRepair()
    expect(ctx.state.showIntegrityError).toBe(false)
  })
})
