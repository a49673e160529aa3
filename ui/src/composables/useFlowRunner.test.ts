import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createFlowContext, type FlowContext } from '../flows/context'
import { createFlowState } from '../flows/flowState'
import { useGameStore } from '../stores/game'
import { useUserStore } from '../stores/user'
import { useFlowRunner, type FlowRunner } from './useFlowRunner'

const flows = vi.hoisted(() => ({
  handleInstall: vi.fn(async () => {}),
  handleRepair: vi.fn(async () => {}),
  handleResumeDownload: vi.fn(async () => {}),
  runIntegrityCheckAndLaunch: vi.fn(async () => {}),
}))
vi.mock('../flows/install', () => ({ handleInstall: flows.handleInstall }))
vi.mock('../flows/repair', () => ({ handleRepair: flows.handleRepair }))
vi.mock('../flows/resume', () => ({ handleResumeDownload: flows.handleResumeDownload }))
vi.mock('../flows/verification', () => ({ runIntegrityCheckAndLaunch: flows.runIntegrityCheckAndLaunch }))

let ctx: FlowContext

beforeEach(() => {
  setActivePinia(createPinia())
  const game = useGameStore()
  ctx = createFlowContext({ state: createFlowState(game), game, user: useUserStore() })
  Object.values(flows).forEach((flow) => flow.mockReset())
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  vi.restoreAllMocks()
})

type Case = [string, (runner: FlowRunner) => Promise<void>, keyof typeof flows, unknown[]]
const CASES: Case[] = [
  ['install', (runner) => runner.install(), 'handleInstall', []],
  ['repair', (runner) => runner.repair(), 'handleRepair', []],
  ['resume', (runner) => runner.resume(), 'handleResumeDownload', []],
  ['verify with a nickname', (runner) => runner.verify('Ann'), 'runIntegrityCheckAndLaunch', ['Ann']],
  ['verify without one', (runner) => runner.verify(), 'runIntegrityCheckAndLaunch', [undefined]],
]

describe('the flow runner', () => {
  it.each(CASES)('%s runs its flow over the context', async (_label, run, flow, rest) => {
    await run(useFlowRunner(ctx))
    expect(flows[flow].mock.calls).toEqual([[ctx, ...rest]])
  })

  it.each(CASES)('%s logs what its flow lets escape and ends the flow', async (_label, run, flow) => {
    const failure = new Error('broken')
    flows[flow].mockImplementationOnce(async () => {
      ctx.state.isUpdating = true
      throw failure
    })
    await expect(run(useFlowRunner(ctx))).resolves.toBeUndefined()
    expect(ctx.game.flowRunning).toBe(false)
    expect(console.error).toHaveBeenCalledWith('Lỗi không mong đợi trong luồng xử lý:', failure)
  })

  it('leaves a flow that ended well as the flow left it', async () => {
    flows.handleInstall.mockImplementationOnce(async () => {
      ctx.state.isUpdating = true
    })
    await useFlowRunner(ctx).install()
    expect(ctx.game.flowRunning).toBe(true)
    expect(console.error).not.toHaveBeenCalled()
  })
})
