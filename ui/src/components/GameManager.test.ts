import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, enableAutoUnmount, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { useHostChannel } from '../bridge'
import type { VerificationResult } from '../backend/types'
import { COMMUNITY_LINKS } from '../config'
import type { GameData } from '../documents/types'
import type { FlowContext } from '../flows/context'
import { useGameStore } from '../stores/game'
import { useUserStore } from '../stores/user'
import { onOpenSettingsPanel, sendModsRepaired } from '../signals/windowEvents'
import { installFakeLauncher, type FakeLauncher } from '../testing/fakeLauncher'
import { restorePageVisibility, setPageVisibility } from '../testing/pageVisibility'
import { answerRunningChecks } from '../testing/runningGame'
import GameManager from './GameManager.vue'
import { MANIFEST_READ, MANIFEST_RELOAD } from './layoutKeys'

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

// Sends what the real dialog sends: a launch and then its closing, or the closing alone.
const AccountInputStub = {
  emits: ['update:modelValue', 'close', 'launch'],
  template: `<div data-testid="account-input">
    <button data-testid="account-launch" @click="$emit('launch', 'Tester_01'); $emit('update:modelValue', false); $emit('close')" />
    <button data-testid="account-close" @click="$emit('update:modelValue', false); $emit('close')" />
  </div>`,
}

function mountManager(options: { manifestRead?: Promise<void>; isSettingsPanelOpen?: boolean; reloadManifest?: () => Promise<boolean> } = {}) {
  return mount(GameManager, {
    props: { isSettingsPanelOpen: options.isSettingsPanelOpen ?? false },
    global: {
      provide: {
        [MANIFEST_READ as symbol]: options.manifestRead ?? Promise.resolve(),
        [MANIFEST_RELOAD as symbol]: options.reloadManifest ?? (async () => false),
      },
      stubs: { InstallMenu: { template: '<div data-testid="install-menu" />' }, AccountInput: AccountInputStub },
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
  answerRunningChecks(launcher.host, () => running).answer('plugin:opener|open_url', () => null)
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

  it.each([
    ['the main button, before its action', '[data-testid=main-button]'],
    ['its ✕', '[data-testid=error-box] button[aria-label="Đóng thông báo lỗi"]'],
  ])('shows a failure in the error box as text, and closes the box with %s', async (_label, closer) => {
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
    await wrapper.get(closer).trigger('click')
    expect(wrapper.find('[data-testid=error-box]').exists()).toBe(false)
  })

  it("opens each link button's own address", async () => {
    setGame('installed')
    const wrapper = mountManager()
    await flushPromises()
    for (const title of ['Trang chủ', 'Diễn đàn', 'Discord', 'TikTok']) await wrapper.get(`button[title="${title}"]`).trigger('click')
    const opened = launcher.host.callsOf('plugin:opener|open_url').map((call) => call.args.url)
    expect(opened).toEqual([COMMUNITY_LINKS.home, COMMUNITY_LINKS.forum, COMMUNITY_LINKS.discord, COMMUNITY_LINKS.tiktok])
    expect(new Set(opened).size).toBe(4)
  })

  it.each([
    ['installed', 'Game đã cài đặt (v1.0.0) (Cao)'],
    ['downloading_zip', 'Đang tải file ZIP... - Cao'],
  ])('names the chosen preset in the status line while the status is %s', async (status, line) => {
    const game = setGame(status, { selectedGraphicsPreset: 'high' })
    game.remoteState.gameData = gameData
    const wrapper = mountManager()
    await flushPromises()
    expect(wrapper.get('[data-testid=status-line]').text()).toBe(line)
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

describe('a manifest that cannot be loaded', () => {
  const UNREACHABLE = 'Không thể kết nối tới máy chủ, vui lòng thử lại.'

  // A layout whose manifest reads fail until the server is back.
  function unreachableServer(game: ReturnType<typeof useGameStore>) {
    const server = { up: false, reads: 0 }
    game.manifestUnavailable = true
    const reloadManifest = vi.fn(async () => {
      server.reads += 1
      if (server.up) {
        game.remoteState.gameData = gameData
        game.manifestUnavailable = false
      }
      return server.up
    })
    return { server, reloadManifest }
  }

  it('says so in the error box, and reads it again at each press of the main button before the dialog opens', async () => {
    const game = setGame('not_installed')
    const { server, reloadManifest } = unreachableServer(game)
    const wrapper = mountManager({ reloadManifest })
    await flushPromises()
    expect(wrapper.get('[data-testid=error-text]').text()).toBe(UNREACHABLE)
    expect(reloadManifest).not.toHaveBeenCalled()

    await wrapper.get('[data-testid=main-button]').trigger('click')
    await flushPromises()
    expect(server.reads).toBe(1)
    expect(wrapper.get('[data-testid=error-text]').text()).toBe(UNREACHABLE)
    expect(wrapper.find('[data-testid=install-menu]').exists()).toBe(false)

    server.up = true
    await wrapper.get('[data-testid=main-button]').trigger('click')
    await flushPromises()
    expect(server.reads).toBe(2)
    expect(wrapper.find('[data-testid=error-box]').exists()).toBe(false)
    expect(wrapper.find('[data-testid=install-menu]').exists()).toBe(true)

    // Once it is loaded, a press goes straight to its action.
    await wrapper.get('[data-testid=main-button]').trigger('click')
    await flushPromises()
    expect(server.reads).toBe(2)
  })

  it('keeps the main button disabled while the manifest is read again', async () => {
    const game = setGame('not_installed')
    game.manifestUnavailable = true
    let answer: (loaded: boolean) => void = () => {}
    const reloadManifest = vi.fn(() => new Promise<boolean>((resolve) => (answer = resolve)))
    const wrapper = mountManager({ reloadManifest })
    await flushPromises()
    await wrapper.get('[data-testid=main-button]').trigger('click')
    await flushPromises()
    expect(wrapper.get('[data-testid=main-button]').attributes('disabled')).toBeDefined()
    await wrapper.get('[data-testid=main-button]').trigger('click')
    expect(reloadManifest).toHaveBeenCalledTimes(1)
    answer(false)
    await flushPromises()
    expect(wrapper.get('[data-testid=main-button]').attributes('disabled')).toBeUndefined()
  })

  it.each<[string, Record<string, unknown>, () => void]>([
    ['zip_failed', { installedVersion: null }, () => expect(flows.handleInstall).toHaveBeenCalledTimes(1)],
    ['error', {}, () => expect(flows.handleResumeDownload).toHaveBeenCalledTimes(1)],
  ])('reads it again before the flow of status %s runs', async (status, extra, check) => {
    const game = setGame(status, extra)
    const { server, reloadManifest } = unreachableServer(game)
    server.up = true
    const wrapper = mountManager({ reloadManifest })
    await flushPromises()
    await wrapper.get('[data-testid=main-button]').trigger('click')
    await flushPromises()
    expect(reloadManifest).toHaveBeenCalledTimes(1)
    check()
  })

  it('opens the account dialog only once the manifest is there, and the mods tab without it', async () => {
    const opened = vi.fn()
    const stop = onOpenSettingsPanel(opened)
    const game = setGame('installed')
    const { server, reloadManifest } = unreachableServer(game)
    const wrapper = mountManager({ reloadManifest })
    await flushPromises()
    await wrapper.get('[data-testid=main-button]').trigger('click')
    await flushPromises()
    expect(wrapper.find('[data-testid=account-input]').exists()).toBe(false)
    game.localState.status = 'repair_needed'
    await flushPromises()
    await wrapper.get('[data-testid=main-button]').trigger('click')
    expect(opened).toHaveBeenCalledTimes(1)
    expect(server.reads).toBe(1)
    stop()
  })
})

describe('a manifest whose presets are not a list', () => {
  it('leaves the view updating with a stored preset id', async () => {
    const game = setGame('installed', { selectedGraphicsPreset: 'high' })
    game.remoteState.gameData = { ...gameData, graphicsPresets: { high: { id: 'high', name: 'Cao' } } as never }
    const wrapper = mountManager()
    await flushPromises()
    expect(wrapper.get('[data-testid=status-line]').text()).toBe('Game đã cài đặt (v1.0.0)')
    game.localState.status = 'not_installed'
    await flushPromises()
    expect(wrapper.get('[data-testid=status-line]').text()).toBe('Game chưa được cài đặt')
    expect(wrapper.get('[data-testid=main-button]').text()).toBe('Cài đặt game')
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

  it.each(['installed', 'repair_needed', 'error'])('asks whether the game runs while the status is %s', async (status) => {
    setGame(status)
    const wrapper = mountManager()
    await flushPromises()
    running = true
    await vi.advanceTimersByTimeAsync(3000)
    expect(launcher.host.callsOf('check_game_running')).toHaveLength(2)
    expect(wrapper.get('[data-testid=status-line]').text()).toBe('Game đang chạy...')
  })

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

  it.each(['not_installed', 'downloading_zip', 'verifying', 'repair_needed', 'zip_failed', 'error'])(
    'is not shown while the status is %s',
    async (status) => {
      const game = setGame(status)
      game.remoteState.gameData = { ...gameData, cacheUrl: 'http://h/cache.zip' }
      launcher.host.answer('check_samp_cache_integrity', () => true)
      const wrapper = mountManager()
      await flushPromises()
      expect(wrapper.find('[data-testid=cache-button]').exists()).toBe(false)
      expect(wrapper.find('button[title="Trang chủ"]').exists()).toBe(true)
    },
  )

  it('is disabled while its download runs and free again when it ends', async () => {
    let finishDownload: (answer: string) => void = () => {}
    launcher.host
      .answer('check_samp_cache_integrity', () => false)
      .answer('smart_cache_download', () => new Promise((resolve) => (finishDownload = resolve)))
    const game = setGame('installed')
    game.remoteState.gameData = { ...gameData, cacheUrl: 'http://h/cache.zip' }
    const wrapper = mountManager()
    await flushPromises()
    const button = wrapper.get('[data-testid=cache-button]')
    expect(button.attributes('disabled')).toBeUndefined()
    await button.trigger('click')
    await flushPromises()
    expect(button.attributes('disabled')).toBeDefined()
    expect(button.attributes('title')).toBe('Đang tải cache...')
    finishDownload('Cache đã đầy đủ và hợp lệ')
    await flushPromises()
    expect(button.attributes('disabled')).toBeUndefined()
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

  // The manager after a re-check that found changed files: the integrity popup is shown, as the real
  // verification leaves it.
  async function showIntegrityPopup() {
    flows.runIntegrityCheckAndLaunch.mockImplementationOnce(async (...args: unknown[]) => {
      const ctx = args[0] as FlowContext
      const changed: VerificationResult = {
        mismatched: [{ path: 'samp.asi', hash: 'a'.repeat(64), size: 1 }],
        missing: [],
        forbidden: [],
        unknown_details: [],
        is_valid: false,
      }
      ctx.state.verificationResult = changed
      ctx.state.showIntegrityError = true
    })
    const game = setGame('installed')
    game.remoteState.gameData = gameData
    const wrapper = mountManager()
    sendModsRepaired({ reason: 'scan_stable' })
    await vi.advanceTimersByTimeAsync(300)
    expect(wrapper.find('[data-testid=integrity-popup]').exists()).toBe(true)
    return { game, wrapper }
  }

  it('closes the integrity popup when the mods were repaired, before the re-check runs', async () => {
    const { game, wrapper } = await showIntegrityPopup()
    game.flowRunning = true
    sendModsRepaired({ modId: 'hud' })
    await flushPromises()
    expect(wrapper.find('[data-testid=integrity-popup]').exists()).toBe(false)
  })

  it('closes the integrity popup and opens the mods tab from its "Sửa mod"', async () => {
    const opened = vi.fn()
    const stop = onOpenSettingsPanel(opened)
    const { wrapper } = await showIntegrityPopup()
    const modsButton = wrapper.findAll('[data-testid=integrity-popup] button').find((button) => button.text() === 'Sửa mod')
    await modsButton!.trigger('click')
    expect(opened).toHaveBeenCalledWith({ tab: 'mods', reload: true })
    expect(wrapper.find('[data-testid=integrity-popup]').exists()).toBe(false)
    stop()
  })

  it('only logs a request that comes without game data', async () => {
    setGame('installed')
    mountManager()
    sendModsRepaired({ reason: 'scan_stable' })
    await vi.advanceTimersByTimeAsync(1000)
    expect(flows.runIntegrityCheckAndLaunch).not.toHaveBeenCalled()
    expect(console.warn).toHaveBeenCalled()
  })

  it.each<[string, boolean]>([
    ['installed', true],
    ['repair_needed', true],
    ['zip_failed', false],
    ['error', false],
    ['not_installed', false],
  ])('verifies again in status %s: %s', async (status, verified) => {
    vi.spyOn(console, 'info').mockImplementation(() => {})
    const game = setGame(status)
    game.remoteState.gameData = gameData
    const wrapper = mountManager()
    await flushPromises()
    const label = wrapper.get('[data-testid=main-button]').text()
    sendModsRepaired({ reason: 'scan_stable' })
    await vi.advanceTimersByTimeAsync(1000)
    expect(flows.runIntegrityCheckAndLaunch).toHaveBeenCalledTimes(verified ? 1 : 0)
    if (!verified) expect(wrapper.get('[data-testid=main-button]').text()).toBe(label)
  })

  // A verification that stays running until the test ends it, and how many ran at once at most.
  function slowVerifications(game: ReturnType<typeof useGameStore>, count: number) {
    const running: Array<() => void> = []
    let atOnce = 0
    let mostAtOnce = 0
    const slowCheck = async () => {
      game.flowRunning = true
      mostAtOnce = Math.max(mostAtOnce, ++atOnce)
      await new Promise<void>((resolve) => running.push(resolve))
      atOnce -= 1
      game.flowRunning = false
    }
    for (let i = 0; i < count; i++) flows.runIntegrityCheckAndLaunch.mockImplementationOnce(slowCheck)
    return { finishOldest: () => running.shift()!(), mostAtOnce: () => mostAtOnce }
  }

  // The account dialog opened from "Vào game", and a re-check asked for while it is open, which has
  // not started a second later.
  async function recheckAskedWithAccountDialogOpen(game: ReturnType<typeof useGameStore>) {
    game.remoteState.gameData = gameData
    const wrapper = mountManager()
    await flushPromises()
    await wrapper.get('[data-testid=main-button]').trigger('click')
    await flushPromises()
    sendModsRepaired({ reason: 'scan_stable' })
    await vi.advanceTimersByTimeAsync(1000)
    expect(flows.runIntegrityCheckAndLaunch).not.toHaveBeenCalled()
    return wrapper
  }
  const verificationNicknames = () => flows.runIntegrityCheckAndLaunch.mock.calls.map((call) => call.slice(1))

  it('waits while the account dialog is open, so the launch from it verifies alone and the re-check after it', async () => {
    const game = setGame('installed')
    const checks = slowVerifications(game, 2)
    const wrapper = await recheckAskedWithAccountDialogOpen(game)
    // The dialog stays in front and the main button behind it keeps its place meanwhile.
    expect(wrapper.find('[data-testid=account-input]').exists()).toBe(true)
    expect(wrapper.find('[data-testid=progress-text]').exists()).toBe(false)

    await wrapper.get('[data-testid=account-launch]').trigger('click')
    await vi.advanceTimersByTimeAsync(1000)
    expect(verificationNicknames()).toEqual([['Tester_01']])
    checks.finishOldest()
    await vi.advanceTimersByTimeAsync(300)
    expect(verificationNicknames()).toEqual([['Tester_01'], []])
    checks.finishOldest()
    await flushPromises()
    expect(checks.mostAtOnce()).toBe(1)
  })

  it('runs a request kept while the account dialog was open once the dialog is closed without playing', async () => {
    const wrapper = await recheckAskedWithAccountDialogOpen(setGame('installed'))
    await wrapper.get('[data-testid=account-close]').trigger('click')
    await vi.advanceTimersByTimeAsync(300)
    expect(verificationNicknames()).toEqual([[]])
  })

  it('runs a request that arrives during its verification once that verification has ended', async () => {
    const game = setGame('installed')
    game.remoteState.gameData = gameData
    const checks: Array<() => void> = []
    const slowCheck = async () => {
      game.flowRunning = true
      await new Promise<void>((resolve) => checks.push(resolve))
      game.flowRunning = false
    }
    flows.runIntegrityCheckAndLaunch.mockImplementationOnce(slowCheck).mockImplementationOnce(slowCheck)
    mountManager()
    sendModsRepaired({ reason: 'scan_stable' })
    await vi.advanceTimersByTimeAsync(300)
    expect(flows.runIntegrityCheckAndLaunch).toHaveBeenCalledTimes(1)

    sendModsRepaired({ modId: 'hud' })
    sendModsRepaired({ modId: 'radar' })
    await vi.advanceTimersByTimeAsync(1000)
    expect(flows.runIntegrityCheckAndLaunch).toHaveBeenCalledTimes(1)
    checks.shift()!()
    await vi.advanceTimersByTimeAsync(299)
    expect(flows.runIntegrityCheckAndLaunch).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1)
    expect(flows.runIntegrityCheckAndLaunch).toHaveBeenCalledTimes(2)
    checks.shift()!()
    await vi.advanceTimersByTimeAsync(1000)
    expect(flows.runIntegrityCheckAndLaunch).toHaveBeenCalledTimes(2)
  })
})

describe('tear-down', () => {
  const PROGRESS_EVENTS = ['extract-progress', 'download-progress', 'download-finished']
  const listened = () => [...launcher.host.listening.values()].filter((name) => PROGRESS_EVENTS.includes(name)).sort()

  it.each([
    ['after the host has answered the listeners', true],
    ['before the host has answered them', false],
  ])('stops the progress listeners and the mod repair requests when it goes %s', async (_label, settled) => {
    const game = setGame('installed')
    game.remoteState.gameData = gameData
    const wrapper = mountManager()
    if (settled) {
      await flushPromises()
      expect(listened()).toEqual([...PROGRESS_EVENTS].sort())
    }
    wrapper.unmount()
    await flushPromises()
    expect(listened()).toEqual([])
    sendModsRepaired({ reason: 'scan_stable' })
    await vi.advanceTimersByTimeAsync(1000)
    expect(flows.runIntegrityCheckAndLaunch).not.toHaveBeenCalled()
  })
})
