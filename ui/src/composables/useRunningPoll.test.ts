import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useHostChannel } from '../bridge'
import { createFlowState, type FlowState } from '../flows/flowState'
import { useGameStore } from '../stores/game'
import { useUserStore } from '../stores/user'
import { mountComposable } from '../testing/composable'
import { installFakeLauncher, type FakeLauncher } from '../testing/fakeLauncher'
import { sampleGameData } from '../testing/installedGame'
import { answerRunningChecks } from '../testing/runningGame'
import { useRunningPoll } from './useRunningPoll'

let launcher: FakeLauncher
let running: boolean
let state: FlowState

function startPolling() {
  const game = useGameStore()
  return mountComposable(() => useRunningPoll({ state, game, user: useUserStore() }))
}

const presences = () => launcher.host.callsOf('discord_set_presence').map((call) => call.args.state)

beforeEach(() => {
  vi.useFakeTimers()
  setActivePinia(createPinia())
  launcher = installFakeLauncher()
  running = false
  answerRunningChecks(launcher.host, () => running)
  const game = useGameStore()
  game.isLoaded = true
  Object.assign(game.localState, { status: 'installed', installedPath: '/games/ORLEK' })
  game.remoteState.gameData = sampleGameData()
  state = createFlowState(game)
})

afterEach(() => {
  vi.useRealTimers()
  useHostChannel(null)
  vi.restoreAllMocks()
})

describe('the running poll', () => {
  it('asks at mount and then every 3 seconds, and stops at unmount', async () => {
    const poll = startPolling()
    await vi.advanceTimersByTimeAsync(0)
    expect(launcher.host.callsOf('check_game_running')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(2999)
    expect(launcher.host.callsOf('check_game_running')).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(launcher.host.callsOf('check_game_running')).toHaveLength(2)
    poll.unmount()
    await vi.advanceTimersByTimeAsync(9000)
    expect(launcher.host.callsOf('check_game_running')).toHaveLength(2)
  })

  it('sets the presence when the answer changes, not at every answer', async () => {
    startPolling()
    await vi.advanceTimersByTimeAsync(0)
    expect(presences()).toEqual([])
    running = true
    await vi.advanceTimersByTimeAsync(9000)
    expect(state.isGameRunning).toBe(true)
    expect(presences()).toEqual(['Đang chơi game'])
    running = false
    await vi.advanceTimersByTimeAsync(6000)
    expect(state.isGameRunning).toBe(false)
    expect(presences()).toEqual(['Đang chơi game', 'Sẵn sàng.'])
  })
})
