import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { watch } from 'vue'
import { useHostChannel } from '../bridge'
import { CONFIG_DIR } from '../testing/fakeLauncher'
import { clearIntegrityCache, quickResetState, smartResetState } from './recovery'
import { GAME_FOLDER, settingsFixture, type SettingsFixture } from './settingsFixture'

let f: SettingsFixture
const savedState = () => JSON.parse(f.launcher.files.get(f.launcher.configFile('local-game-state.json'))!)

// A lexical normalisation as the host's path plugin does it.
function normalise(path: string): string {
  const parts: string[] = []
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue
    if (part === '..') parts.pop()
    else parts.push(part)
  }
  return `/${parts.join('/')}`
}

beforeEach(() => {
  f = settingsFixture()
  f.answerPathChecks()
  f.launcher.host
    .answer('clear_game_integrity_cache', () => null)
    .answer('plugin:path|normalize', (args) => normalise(String(args.path)))
    .answer('plugin:path|resolve_directory', (args) => (args.directory === 'Home' ? '/home/player' : CONFIG_DIR))
    .answer('get_drives_info', () => [
      { letter: '/', space: 1, total: 2, is_ssd: true, label: '' },
      { letter: '/mnt/data', space: 1, total: 2, is_ssd: false, label: 'DATA' },
    ])
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.useFakeTimers()
})

afterEach(() => {
  useHostChannel(null)
  vi.restoreAllMocks()
  vi.useRealTimers()
})

// Runs a tool to its reload pause and answers how long that pause was, or null without a reload.
async function runToReload(tool: Promise<void>): Promise<number | null> {
  await vi.advanceTimersByTimeAsync(0)
  for (let waited = 0; waited <= 2000; waited += 100) {
    if (f.reloadPage.mock.calls.length > 0) return waited
    await vi.advanceTimersByTimeAsync(100)
  }
  await tool
  return null
}

describe('quick recovery', () => {
  it.each([
    ['gta_sa.exe', null, 'installed', '1.0.0'],
    ['samp.dll', null, 'installed', '1.0.0'],
    ['data/gta3.img', '1.0.4', 'installed', '1.0.4'],
    ['notes.txt', '1.0.4', 'not_installed', null],
  ])('on a folder holding %s (version %s) gives %s with version %s', async (file, version, status, expectedVersion) => {
    Object.assign(f.game.localState, { status: 'verifying', installedVersion: version, selectedGraphicsPreset: 'low' })
    f.launcher.files.set(`${GAME_FOLDER}/${file}`, 'x')
    const run = smartResetState(f.ctx)
    await vi.advanceTimersByTimeAsync(0)
    expect(f.launcher.host.callsOf('clear_game_integrity_cache')[0].args).toEqual({ installPath: GAME_FOLDER })
    expect(f.ctx.panel.isLoading).toBe(true)
    expect(await runToReload(run)).toBe(1500)
    expect(savedState()).toMatchObject({ status, installedVersion: expectedVersion, installedPath: GAME_FOLDER, selectedGraphicsPreset: 'low' })
    expect(f.ctx.panel.recoveryMessage).toBe(
      status === 'installed' ? `✅ Phát hiện game (v${expectedVersion}), đang tải lại...` : '✅ Reset thành công, đang tải lại...',
    )
  })

  it('looks for the game files in order and counts a failing check as absent', async () => {
    f.launcher.folders.add(GAME_FOLDER)
    let asked = 0
    f.launcher.host.answer('check_file_exists', (args) => {
      asked++
      if (asked === 1) throw 'check failed'
      return String(args.path).endsWith('/data/gta3.img')
    })
    await runToReload(smartResetState(f.ctx))
    expect(f.launcher.host.callsOf('check_file_exists').map((call) => call.args.path)).toEqual([
      `${GAME_FOLDER}/gta_sa.exe`,
      `${GAME_FOLDER}/samp.dll`,
      `${GAME_FOLDER}/data/gta3.img`,
    ])
    expect(savedState().status).toBe('installed')
  })

  it.each([
    ['a folder that no longer exists', GAME_FOLDER],
    ['no game folder', null],
  ])('with %s resets to the defaults and reloads after 1000 ms', async (_label, folder) => {
    Object.assign(f.game.localState, { installedPath: folder, status: 'installed', selectedGraphicsPreset: 'low' })
    expect(await runToReload(smartResetState(f.ctx))).toBe(1000)
    expect(savedState()).toMatchObject({ installedPath: null, status: 'not_installed', selectedGraphicsPreset: null })
    expect(f.ctx.panel.recoveryMessage).toBe('✅ Reset thành công, đang tải lại...')
  })

  it('reports a failure, resets to the defaults and frees the buttons without a reload', async () => {
    f.launcher.host.answer('check_folder_exists', () => {
      throw 'broken'
    })
    expect(await runToReload(smartResetState(f.ctx))).toBeNull()
    expect([f.ctx.panel.recoveryMessage, f.ctx.panel.isLoading]).toEqual(['Lỗi smart reset: broken', false])
    expect(f.game.localState.installedPath).toBeNull()
  })

  it('clears the integrity cache first and ignores its failure', async () => {
    f.launcher.host.answer('clear_game_integrity_cache', () => {
      throw 'Permission denied (os error 13)'
    })
    const run = smartResetState(f.ctx)
    expect(f.ctx.panel.recoveryMessage).toBe('Đang dừng các tiến trình...')
    expect(await runToReload(run)).toBe(1000)
  })
})

describe('factory reset', () => {
  // Answers each question as soon as the page shows it.
  function answerConfirmations(...answers: boolean[]): string[] {
    const asked: string[] = []
    const stop = watch(
      () => f.ctx.panel.confirmation,
      (question) => {
        if (!question) return
        asked.push(question.message)
        question.answer(answers.shift() ?? false)
        if (answers.length === 0) queueMicrotask(stop)
      },
      { flush: 'sync' },
    )
    return asked
  }

  async function reset(...answers: boolean[]) {
    const asked = answerConfirmations(...answers)
    const waited = await runToReload(quickResetState(f.ctx))
    return { asked, waited }
  }

  beforeEach(() => {
    Object.assign(f.game.localState, { status: 'installed', installedVersion: '1.0.0' })
    f.game.remoteState = { manifest: { game: {} }, gameData: {} }
    f.game.isLoaded = true
    f.launcher.files.set(`${GAME_FOLDER}/gta_sa.exe`, 'MZ')
    f.launcher.host.answer('delete_game_folder', (args) => {
      for (const file of [...f.launcher.files.keys()]) if (file.startsWith(`${args.installPath}/`)) f.launcher.files.delete(file)
      return `Đã xóa thành công thư mục game: ${args.installPath}`
    })
  })

  it('asks twice, deletes the folder, resets the state and reloads after 1500 ms', async () => {
    const { asked, waited } = await reset(true, true)
    expect(asked).toEqual([
      '⚠️ CẢNH BÁO: Thao tác này sẽ XÓA TOÀN BỘ thư mục game và không thể hoàn tác!\n\nBạn có chắc chắn muốn khôi phục cài đặt gốc?\n\n' +
        `Thư mục sẽ bị xóa: ${GAME_FOLDER}`,
      '🚨 XÁC NHẬN CUỐI CÙNG 🚨\n\nBạn có THỰC SỰ chắc chắn muốn xóa toàn bộ thư mục game?\n\nHành động này KHÔNG THỂ HOÀN TÁC!',
    ])
    expect(waited).toBe(1500)
    expect(f.launcher.host.callsOf('delete_game_folder')[0].args).toEqual({ installPath: GAME_FOLDER })
    expect(f.launcher.host.callsOf('clear_game_integrity_cache')).toHaveLength(2)
    expect(savedState()).toMatchObject({ installedPath: null, status: 'not_installed', installedVersion: null })
    expect([f.game.remoteState.manifest, f.game.remoteState.gameData, f.game.isLoaded]).toEqual([null, null, false])
    expect(f.ctx.panel.recoveryMessage).toBe('✅ Khôi phục cài đặt gốc hoàn tất!')
  })

  it.each([
    ['no to the first question', [false], 1],
    ['no to the second question', [true, false], 2],
  ])('changes nothing after %s', async (_label, answers, questions) => {
    const { asked, waited } = await reset(...answers)
    expect([asked.length, waited]).toEqual([questions, null])
    expect(f.launcher.host.calls.filter((call) => !call.cmd.startsWith('plugin:'))).toEqual([])
    expect(f.game.localState.installedPath).toBe(GAME_FOLDER)
    expect(f.ctx.panel.isLoading).toBe(false)
  })

  it('without a game folder resets the state and reloads', async () => {
    f.game.localState.installedPath = null
    const { asked, waited } = await reset(true, true)
    expect(asked[0].endsWith('Thư mục sẽ bị xóa: Chưa có đường dẫn')).toBe(true)
    expect(waited).toBe(1500)
    expect(f.launcher.host.callsOf('delete_game_folder')).toEqual([])
  })

  it('keeps a failed deletion on screen, still resets the state, and does not reload', async () => {
    f.launcher.host.answer('delete_game_folder', () => {
      throw 'Không thể xóa thư mục game bằng bất kỳ phương pháp nào'
    })
    const { waited } = await reset(true, true)
    expect(waited).toBeNull()
    expect(f.ctx.panel.recoveryMessage).toBe('Lỗi xóa thư mục game: Không thể xóa thư mục game bằng bất kỳ phương pháp nào. Chỉ reset state...')
    expect(savedState()).toMatchObject({ installedPath: null, status: 'not_installed' })
    // The manifest stays, so the launcher can install again without a reload.
    expect([f.game.remoteState.gameData, f.game.isLoaded, f.ctx.panel.isLoading]).toEqual([{}, true, false])
  })

  it.each([
    ['/'],
    ['//'],
    ['  /  '],
    ['/mnt/data'],
    ['/mnt/data/'],
    ['/home/player'],
    ['/home/player/Games/..'],
    ['/home/player/.config'],
    ['/home'],
    ['/root'],
    ['/usr'],
    ['/usr/share/games/gta'],
    ['/etc'],
    ['/tmp'],
    ['/var'],
    ['Games/GTA'],
    ['C:\\'],
    ['./GTA'],
  ])('refuses to delete %j: nothing deleted, state kept, buttons free', async (folder) => {
    f.game.localState.installedPath = folder
    const { waited } = await reset(true, true)
    expect(waited).toBeNull()
    expect(f.ctx.panel.recoveryMessage).toBe('❌ Đường dẫn không hợp lệ để xoá. Vui lòng chọn thư mục cụ thể (ví dụ C:\\ORLEK).')
    expect(f.launcher.host.callsOf('delete_game_folder')).toEqual([])
    expect(f.game.localState).toMatchObject({ installedPath: folder, status: 'installed' })
    expect(f.ctx.panel.isLoading).toBe(false)
  })

  it.each([
    ['/home/player/Games/GTA San Andreas'],
    ['/mnt/data/GTA'],
    ['/opt/orlek/game'],
    ['/home/player/.wine/drive_c/Program Files/Rockstar Games/GTA San Andreas'],
  ])('deletes the game folder %j', async (folder) => {
    f.game.localState.installedPath = folder
    const { waited } = await reset(true, true)
    expect(waited).toBe(1500)
    expect(f.launcher.host.callsOf('delete_game_folder')[0].args).toEqual({ installPath: folder })
  })

  it.each<[string, () => void]>([
    ['a flow', () => (f.game.flowRunning = true)],
    ['another recovery tool', () => (f.ctx.panel.isLoading = true)],
  ])('does nothing after both yeses when %s started while the questions were open', async (_label, startOther) => {
    let questions = 0
    const stop = watch(
      () => f.ctx.panel.confirmation,
      (question) => {
        if (!question) return
        if (++questions === 2) startOther()
        question.answer(true)
      },
      { flush: 'sync' },
    )
    const waited = await runToReload(quickResetState(f.ctx))
    stop()
    expect([questions, waited]).toEqual([2, null])
    expect(f.launcher.host.calls.filter((call) => !call.cmd.startsWith('plugin:'))).toEqual([])
    expect(f.game.localState).toMatchObject({ installedPath: GAME_FOLDER, status: 'installed' })
  })

  it('waits while a flow runs', async () => {
    f.game.flowRunning = true
    await quickResetState(f.ctx)
    expect(f.ctx.panel.confirmation).toBeNull()
  })
})

describe('integrity cache clean-up', () => {
  it.each([
    ['the game folder', GAME_FOLDER, null, 'Đã xóa cache integrity. Verification tiếp theo sẽ scan lại toàn bộ.'],
    ['no game folder', null, null, 'Lỗi xóa cache: Không tìm thấy đường dẫn cài đặt game'],
    ['a failing removal', GAME_FOLDER, 'Permission denied (os error 13)', 'Lỗi xóa cache: Permission denied (os error 13)'],
  ])('with %s reads its message and closes the panel', async (_label, folder, failure, message) => {
    f.game.localState.installedPath = folder
    if (failure) {
      f.launcher.host.answer('clear_game_integrity_cache', () => {
        throw failure
      })
    }
    f.ctx.panel.isPanelOpen = true
    await clearIntegrityCache(f.ctx)
    expect([f.ctx.panel.recoveryMessage, f.ctx.panel.isLoading, f.ctx.panel.isPanelOpen]).toEqual([message, false, false])
    expect(f.panelToggled).toHaveBeenCalledWith(false)
    expect(f.launcher.host.callsOf('clear_game_integrity_cache').map((call) => call.args)).toEqual(folder ? [{ installPath: folder }] : [])
  })
})
