import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, enableAutoUnmount, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { useHostChannel } from '../bridge'
import type { GameData } from '../documents/types'
import { useGameStore } from '../stores/game'
import { useUserStore } from '../stores/user'
import { onOpenSettingsPanel, sendModsRepaired } from '../stores/windowEvents'
import { installFakeLauncher, type FakeLauncher } from '../testing/fakeLauncher'
import { restorePageVisibility, setPageVisibility } from '../testing/pageVisibility'
import GameManager from './GameManager.vue'
import { MANIFEST_READ } from './layoutKeys'

enableAutoUnmount(afterEach)

const flows = vi.hoisted(() => ({
  handleInstall: vi.fn(async () => {}),
  handleResumeDownload: vi.fn(async () => {}),
  runIntegrityCheckAndLaunch: vi.fn(async () => {}),
  handleRepair: vi.fn(async () => {}),
}))
vi.mock('../flows/install', () => ({ handleInstall: flows.handleInstall }))
vi.mock('../flows/resume', () => ({ handleResumeDownload: flows.handleResumeDownload }))
vi.mock('../flows/verification', () => ({ runIntegrityCheckAndLaunch: flows.runIntegrityCheckAndLaunch }))
vi.mock('../flows/repair', () => ({ handleRepair: flows.handleRepair }))

let launcher: FakeLauncher
let running: boolean

const gameData: GameData = {
  id: 'ORLEK',
  versioning: { latest: '1.0.0' },
  graphicsPresets: [{ id: 'high', name: 'Cao' }],
  serverInfo: { ip: '127.0.0.1', port: 7777 },
}

function mountManager(options: { manifestRead?: Promise<void>; isSettingsPanelOpen?: boolean } = {}) {
  return mount(GameManager, {
    props: { isSettingsPanelOpen: options.isSettingsPanelOpen ?? false },
    global: {
      provide: { [MANIFEST_READ as symbol]: options.manifestRead ?? Promise.resolve() },
      stubs: { InstallMenu: { template: '<div data-testid="install-menu" />' }, AccountInput: { template: '<div data-testid="account-input" />' } },
    },
  })
}

function setGame(status: string, extra: Record<string, unknown> = {}) {
  const game = useGameStore()
  game.isLoaded = true
  Object.assign(game.localState, { status, installedPath: '/games/ORLEK', installedVersion: '1.0.0', ...extra })
  return game
}

beforeEach(() => {
  vi.useFakeTimers()
  setActivePinia(createPinia())
  launcher = installFakeLauncher()
  running = false
  launcher.host
    .answer('check_game_running', () => running)
    .answer('discord_set_presence', () => true)
    .answer('get_omp_online_players', () => ({ online: 5, max_players: 100 }))
    .answer('plugin:opener|open_url', () => null)
  Object.values(flows).forEach((flow) => flow.mockClear())
  vi.spyOn(console, 'error').mockImplementation(() => {})
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  vi.useRealTimers()
  useHostChannel(null)
  vi.restoreAllMocks()
})

describe('main button', () => {
  it('is disabled and reads "Đang tải..." until the state file is read', async () => {
    const wrapper = mountManager()
    await flushPromises()
    const button = wrapper.get('[data-testid=main-button]')
    expect(button.text()).toBe('Đang tải...')
    expect(button.attributes('disabled')).toBeDefined()
    expect(wrapper.get('[data-testid=status-line]').text()).toBe('Đang tải thông tin game...')
  })

  it.each<[string, Record<string, unknown>, string, () => void]>([
    ['not_installed', {}, 'Cài đặt game', () => {}],
    ['zip_failed', { installedVersion: null }, 'Thử lại (ZIP)', () => expect(flows.handleInstall).toHaveBeenCalledTimes(1)],
    ['error', {}, 'Thử lại', () => expect(flows.handleResumeDownload).toHaveBeenCalledTimes(1)],
    ['installed', { installedVersion: '0.9.0' }, 'Cập nhật', () => expect(flows.handleResumeDownload).toHaveBeenCalledTimes(1)],
  ])('in status %s reads the label and starts its flow', async (status, extra, label, check) => {
    const game = setGame(status, extra)
    game.remoteState.gameData = gameData
    const wrapper = mountManager()
    await flushPromises()
    const button = wrapper.get('[data-testid=main-button]')
    expect(button.text()).toBe(label)
    await button.trigger('click')
    await flushPromises()
    check()
  })

  it('opens the install dialog, the account dialog and the mods tab', async () => {
    const opened = vi.fn()
    const stop = onOpenSettingsPanel(opened)
    const game = setGame('not_installed')
    const wrapper = mountManager()
    await flushPromises()
    await wrapper.get('[data-testid=main-button]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-testid=install-menu]').exists()).toBe(true)
    game.localState.status = 'installed'
    await flushPromises()
    await wrapper.get('[data-testid=main-button]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-testid=account-input]').exists()).toBe(true)
    game.localState.status = 'repair_needed'
    await flushPromises()
    await wrapper.get('[data-testid=main-button]').trigger('click')
    expect(opened).toHaveBeenCalledWith({ tab: 'mods', reload: true })
    stop()
  })

  it('clears a shown error box before its action, and shows the box as text', async () => {
    launcher.host.answer('plugin:opener|open_url', () => {
      throw 'no handler'
    })
    setGame('installed')
    const wrapper = mountManager()
    await flushPromises()
    await wrapper.get('button[title="Diễn đàn"]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-testid=error-box]').text()).toContain('Có lỗi xảy ra')
    expect(wrapper.get('[data-testid=error-text]').text()).toBe('Không thể mở liên kết. Vui lòng thử lại.')
    await wrapper.get('[data-testid=main-button]').trigger('click')
    expect(wrapper.find('[data-testid=error-box]').exists()).toBe(false)
  })

  it('is hidden with the settings panel open unless an installed game waits', async () => {
    setGame('error')
    const wrapper = mountManager({ isSettingsPanelOpen: true })
    await flushPromises()
    expect(wrapper.find('[data-testid=main-button]').exists()).toBe(false)
    await wrapper.setProps({ isSettingsPanelOpen: false })
    expect(wrapper.find('[data-testid=main-button]').exists()).toBe(true)
  })

  it('gives way to the progress pill while a flow runs', async () => {
    const game = setGame('verifying')
    const wrapper = mountManager()
    game.flowRunning = true
    await flushPromises()
    expect(wrapper.find('[data-testid=main-button]').exists()).toBe(false)
    expect(wrapper.find('[data-testid=progress-pill]').exists()).toBe(true)
  })
})

describe('running poll and presence', () => {
  it.each(['not_installed', 'zip_failed', 'downloading_zip', 'verifying', 'repairing'])(
    'sends no running check while the status is %s',
    async (status) => {
      setGame(status)
      mountManager()
      await vi.advanceTimersByTimeAsync(9000)
      expect(launcher.host.callsOf('check_game_running')).toHaveLength(0)
    },
  )

  it('asks every 3 seconds with the game folder, and follows the game with the presence', async () => {
    const game = setGame('installed')
    game.remoteState.gameData = gameData
    useUserStore().currentAccount = 'Ann'
    const wrapper = mountManager()
    await flushPromises()
    expect(launcher.host.callsOf('check_game_running')).toEqual([{ cmd: 'check_game_running', args: { path: '/games/ORLEK' } }])
    running = true
    await vi.advanceTimersByTimeAsync(3000)
    expect(wrapper.get('[data-testid=main-button]').text()).toBe('Game đang chạy')
    expect(wrapper.get('[data-testid=status-line]').text()).toBe('Game đang chạy...')
    expect(launcher.host.callsOf('get_omp_online_players')[0].args).toEqual({ ip: '127.0.0.1', port: 7777 })
    running = false
    await vi.advanceTimersByTimeAsync(3000)
    expect(launcher.host.callsOf('discord_set_presence').map((call) => call.args)).toEqual([
      { state: 'Đang chơi game', details: 'Ann | Online: 5/100' },
      { state: 'Sẵn sàng.', details: 'Launcher V1.1.2' },
    ])
    expect(launcher.host.callsOf('check_game_running')).toHaveLength(3)
    wrapper.unmount()
    await vi.advanceTimersByTimeAsync(9000)
    expect(launcher.host.callsOf('check_game_running')).toHaveLength(3)
  })

  it('goes on asking every 3 seconds while the page is hidden, and the presence follows', async () => {
    const game = setGame('installed')
    game.remoteState.gameData = gameData
    mountManager()
    await flushPromises()
    setPageVisibility('hidden')
    running = true
    await vi.advanceTimersByTimeAsync(9000)
    restorePageVisibility()
    expect(launcher.host.callsOf('check_game_running')).toHaveLength(4)
    expect(launcher.host.callsOf('discord_set_presence')[0].args.state).toBe('Đang chơi game')
  })

  it('shows the nickname alone when the player count cannot be read, and counts a failed check as not running', async () => {
    launcher.host.answer('get_omp_online_players', () => {
      throw 'Resource temporarily unavailable (os error 11)'
    })
    const game = setGame('installed')
    game.remoteState.gameData = gameData
    useUserStore().currentAccount = 'Ann'
    running = true
    mountManager()
    await flushPromises()
    expect(launcher.host.callsOf('discord_set_presence')[0].args).toEqual({ state: 'Đang chơi game', details: 'Ann' })
    launcher.host.answer('check_game_running', () => {
      throw 'snapshot failed'
    })
    await vi.advanceTimersByTimeAsync(3000)
    expect(console.error).toHaveBeenCalledWith('Lỗi khi kiểm tra trạng thái game:', 'snapshot failed')
    expect(launcher.host.callsOf('discord_set_presence')[1].args.state).toBe('Sẵn sàng.')
  })
})

describe('cache button', () => {
  it('checks the cache once the manifest names one and titles the button by the answer', async () => {
    launcher.host.answer('check_samp_cache_integrity', () => true)
    const game = setGame('installed')
    const wrapper = mountManager()
    await flushPromises()
    expect(wrapper.find('[data-testid=cache-button]').exists()).toBe(false)
    game.remoteState.gameData = { ...gameData, cacheUrl: 'http://h/cache.zip' }
    await flushPromises()
    expect(launcher.host.callsOf('check_samp_cache_integrity')[0].args).toEqual({
      cacheUrl: 'http://h/cache.zip',
      serverIp: '127.0.0.1',
      serverPort: 7777,
      customCacheRoot: '/games/ORLEK/cache',
    })
    expect(wrapper.get('[data-testid=cache-button]').attributes('title')).toBe('Cache đã có sẵn và hợp lệ - Click để tải lại')
  })
})

describe('verification after a mod repair', () => {
  it('waits for the manifest and for a running flow to end, then verifies without a nickname', async () => {
    let manifestLoaded = () => {}
    const manifestRead = new Promise<void>((resolve) => (manifestLoaded = resolve))
    const game = setGame('installed')
    mountManager({ manifestRead })
    sendModsRepaired({ reason: 'scan_stable' })
    sendModsRepaired({ modId: 'hud' })
    await vi.advanceTimersByTimeAsync(1000)
    expect(flows.runIntegrityCheckAndLaunch).not.toHaveBeenCalled()
    game.remoteState.gameData = gameData
    game.flowRunning = true
    manifestLoaded()
    await vi.advanceTimersByTimeAsync(1000)
    expect(flows.runIntegrityCheckAndLaunch).not.toHaveBeenCalled()
    game.flowRunning = false
    await vi.advanceTimersByTimeAsync(299)
    expect(flows.runIntegrityCheckAndLaunch).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(flows.runIntegrityCheckAndLaunch).toHaveBeenCalledTimes(1)
    expect(flows.runIntegrityCheckAndLaunch.mock.calls[0]).toHaveLength(1)
  })

  it('shows the wait in the pill in place of the main button until the verification starts', async () => {
    const game = setGame('installed')
    game.remoteState.gameData = gameData
    const wrapper = mountManager()
    sendModsRepaired({ reason: 'scan_stable' })
    await vi.advanceTimersByTimeAsync(100)
    expect(wrapper.find('[data-testid=main-button]').exists()).toBe(false)
    expect(wrapper.get('[data-testid=progress-text]').text()).toBe('Đang kiểm tra lại sau khi sửa mod... - 0%')
    await vi.advanceTimersByTimeAsync(200)
    expect(flows.runIntegrityCheckAndLaunch).toHaveBeenCalledTimes(1)
    await flushPromises()
    expect(wrapper.find('[data-testid=main-button]').exists()).toBe(true)
  })

  it('only logs a request that comes without game data', async () => {
    setGame('installed')
    mountManager()
    sendModsRepaired({ reason: 'scan_stable' })
    await vi.advanceTimersByTimeAsync(1000)
    expect(flows.runIntegrityCheckAndLaunch).not.toHaveBeenCalled()
    expect(console.warn).toHaveBeenCalled()
  })
})
