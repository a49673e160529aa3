import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useHostChannel } from '../bridge'
import { useGameStore } from '../stores/game'
import { defaultLocalGameState } from '../stores/localGameState'
import { installFakeLauncher, type FakeLauncher } from '../testing/fakeLauncher'
import { createFlowState, isPatchAvailable, isProcessingStatus, shouldShowButtons } from './flowState'
import { handleDownloadFinished, handleDownloadProgress, handleExtractProgress } from './progressEvents'
import { ensureFolder, restartSpeedMeasurement } from './shared'

let launcher: FakeLauncher

beforeEach(() => {
  setActivePinia(createPinia())
  launcher = installFakeLauncher()
})

afterEach(() => {
  useHostChannel(null)
  vi.restoreAllMocks()
})

describe('flow state', () => {
  it('keeps isUpdating in the game store, so the settings panel sees a running flow', () => {
    const game = useGameStore()
    const state = createFlowState(game)
    state.isUpdating = true
    expect(game.flowRunning).toBe(true)
    game.flowRunning = false
    expect(state.isUpdating).toBe(false)
    expect(createFlowState(game)).not.toBe(state)
  })

  it.each([
    ['downloading_zip', true],
    ['downloading_single', true],
    ['unzipping', true],
    ['verifying', true],
    ['repairing', true],
    ['installed', false],
    ['error', false],
    ['', false],
  ])('counts %s as processing: %s', (status, expected) => {
    expect(isProcessingStatus(status)).toBe(expected)
  })

  it('offers a patch only for a recorded version older than the published one', () => {
    const local = { ...defaultLocalGameState(), installedVersion: '1.0.0' }
    expect(isPatchAvailable(local, { versioning: { latest: '1.0.1' } })).toBe(true)
    expect(isPatchAvailable(local, { versioning: { latest: '1.0.0' } })).toBe(false)
    expect(isPatchAvailable({ ...local, installedVersion: null }, { versioning: { latest: '2' } })).toBe(false)
    expect(isPatchAvailable(local, null)).toBe(false)
  })

  it('logs a comparison that fails and offers no patch', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const local = { ...defaultLocalGameState(), installedVersion: '1.0.0' }
    expect(isPatchAvailable(local, { versioning: { latest: 2 as unknown as string } })).toBe(false)
    expect(console.error).toHaveBeenCalledWith('Lỗi khi so sánh phiên bản:', expect.anything())
  })

  it('shows the buttons with the settings panel open only for an installed game without a flow', () => {
    expect(shouldShowButtons(false, 'error', true)).toBe(true)
    expect(shouldShowButtons(true, 'installed', false)).toBe(true)
    expect(shouldShowButtons(true, 'installed', true)).toBe(false)
    expect(shouldShowButtons(true, 'not_installed', false)).toBe(false)
  })
})

describe('progress events', () => {
  const payload = { percentage: 40, files_done: 2, total_files: 5, bytes_done: 4_000_000, total_bytes: 10_000_000, current_file: 'data/gta3.img' }

  it('measures the speed over at least half a second', () => {
    const state = createFlowState(useGameStore())
    restartSpeedMeasurement(state, 10_000)
    handleDownloadProgress(state, { ...payload, bytes_done: 1_000_000 }, 10_400)
    expect(state.currentActionMessage).toBe('Đang tải file 2/5: data/gta3.img')
    expect(state.progressValue).toBe(40)
    expect(state.downloadSpeed).toBe(0)
    handleDownloadProgress(state, payload, 12_000)
    expect(state.downloadSpeed).toBe(2_000_000)
    expect(state.remainingTime).toBe('còn lại ~3 giây')
    expect(state.lastProgressSnapshot).toEqual({ bytes: 4_000_000, time: 12_000 })
  })

  it('gives no time left for bytes beyond the total and keeps it for a standstill', () => {
    const state = createFlowState(useGameStore())
    restartSpeedMeasurement(state, 0)
    handleDownloadProgress(state, { ...payload, bytes_done: 12_000_000 }, 1000)
    expect(state.remainingTime).toBe('')
    state.remainingTime = 'còn lại ~5 giây'
    handleDownloadProgress(state, { ...payload, bytes_done: 12_000_000 }, 2000)
    expect(state.downloadSpeed).toBe(0)
    expect(state.remainingTime).toBe('còn lại ~5 giây')
  })

  it('moves the extraction percentage by whole points and ignores a total of 0', () => {
    const state = createFlowState(useGameStore())
    handleExtractProgress(state, { current: 0, total: 0 })
    expect(state.currentActionMessage).toBe('')
    handleExtractProgress(state, { current: 1, total: 3 })
    expect([state.progressValue, state.currentActionMessage]).toEqual([33, 'Đang xử lý 1/3 file...'])
    handleExtractProgress(state, { current: 1001, total: 3000 })
    expect(state.currentActionMessage).toBe('Đang xử lý 1/3 file...')
  })

  it('shows a finished download with an error at once and ends the flow', () => {
    const game = useGameStore()
    const state = createFlowState(game)
    state.isUpdating = true
    state.downloadSpeed = 5
    handleDownloadFinished(state, game, { error: null })
    expect([state.downloadSpeed, state.isUpdating, state.errorMsg]).toEqual([0, true, ''])
    handleDownloadFinished(state, game, { error: 'Hash mismatch' })
    expect([state.errorMsg, game.localState.status, state.isUpdating]).toEqual(['Lỗi khi tải game: Hash mismatch', 'error', false])
  })
})

describe('ensureFolder', () => {
  it('makes a missing folder with its parents and leaves an existing one alone', async () => {
    await ensureFolder('/games/ORLEK')
    expect(launcher.host.callsOf('plugin:fs|mkdir')).toEqual([{ cmd: 'plugin:fs|mkdir', args: { path: '/games/ORLEK', recursive: true } }])
    await ensureFolder('/games/ORLEK')
    expect(launcher.host.callsOf('plugin:fs|mkdir')).toHaveLength(1)
  })
})
