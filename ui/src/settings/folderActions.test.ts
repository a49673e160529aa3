import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useHostChannel } from '../bridge'
import { chooseGameFolder, openGameFolder, validatePath } from './folderActions'
import { GAME_FOLDER, settingsFixture, type SettingsFixture } from './settingsFixture'

let f: SettingsFixture
const stateFile = () => f.launcher.configFile('local-game-state.json')

beforeEach(() => {
  f = settingsFixture()
  f.answerPathChecks()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  useHostChannel(null)
  vi.restoreAllMocks()
  vi.useRealTimers()
})

describe('chooseGameFolder', () => {
  it('stores the trimmed choice as it is, keeps status, version and preset, then checks it', async () => {
    vi.useFakeTimers()
    Object.assign(f.game.localState, { status: 'installed', installedVersion: '1.0.0', selectedGraphicsPreset: 'low' })
    f.launcher.files.set('/mnt/data/GTA SA/gta_sa.exe', 'MZ')
    f.launcher.host.answer('select_folder_dialog', () => '  /mnt/data/GTA SA  ')
    const choosing = chooseGameFolder(f.ctx)
    await vi.advanceTimersByTimeAsync(0)
    expect(f.launcher.host.callsOf('select_folder_dialog')[0].args).toEqual({ title: 'Chọn thư mục game' })
    expect(f.ctx.panel.recoveryMessage).toBe('✅ Đã cập nhật đường dẫn: /mnt/data/GTA SA')
    expect(f.ctx.panel.manualPath).toBe('/mnt/data/GTA SA')
    expect(JSON.parse(f.launcher.files.get(stateFile())!)).toMatchObject({
      installedPath: '/mnt/data/GTA SA',
      status: 'installed',
      installedVersion: '1.0.0',
      selectedGraphicsPreset: 'low',
    })
    await vi.advanceTimersByTimeAsync(299)
    expect(f.launcher.host.callsOf('check_file_exists')).toEqual([])
    await vi.advanceTimersByTimeAsync(1)
    await choosing
    expect(f.launcher.host.callsOf('check_file_exists')[0].args).toEqual({ path: '/mnt/data/GTA SA/gta_sa.exe' })
    expect(f.ctx.panel.recoveryMessage).toBe('✅ Đường dẫn hợp lệ - tìm thấy file game')
  })

  it.each([[null], [''], ['   ']])('does nothing when the picker answers %j', async (answer) => {
    f.launcher.host.answer('select_folder_dialog', () => answer)
    await chooseGameFolder(f.ctx)
    expect(f.launcher.host.calls.map((call) => call.cmd)).toEqual(['select_folder_dialog'])
    expect(f.game.localState.installedPath).toBe(GAME_FOLDER)
  })

  it('stores nothing for a folder that does not exist', async () => {
    f.launcher.host.answer('select_folder_dialog', () => '/gone')
    await chooseGameFolder(f.ctx)
    expect(f.ctx.panel.recoveryMessage).toBe('❌ Thư mục không tồn tại hoặc không thể truy cập')
    expect(f.game.localState.installedPath).toBe(GAME_FOLDER)
    expect(f.launcher.files.has(stateFile())).toBe(false)
  })

  it('reports a failing picker', async () => {
    f.launcher.host.answer('select_folder_dialog', () => {
      throw 'dialog failed'
    })
    await chooseGameFolder(f.ctx)
    expect(f.ctx.panel.recoveryMessage).toBe('Lỗi khi chọn thư mục game')
  })

  it('waits while a flow runs or a recovery tool works', async () => {
    f.launcher.host.answer('select_folder_dialog', () => '/mnt/data')
    f.game.flowRunning = true
    await chooseGameFolder(f.ctx)
    f.game.flowRunning = false
    f.ctx.panel.isLoading = true
    await chooseGameFolder(f.ctx)
    expect(f.launcher.host.calls).toEqual([])
  })
})

describe('openGameFolder', () => {
  it('opens the game folder in the file manager', async () => {
    f.launcher.host.answer('open_folder_in_explorer', () => null)
    await openGameFolder(f.ctx)
    expect(f.launcher.host.callsOf('open_folder_in_explorer')[0].args).toEqual({ path: GAME_FOLDER })
    expect([f.ctx.panel.recoveryMessage, f.ctx.panel.isOpeningFolder]).toEqual(['📂 Đã mở thư mục game', false])
  })

  it('reports a file manager that cannot be started', async () => {
    f.launcher.host.answer('open_folder_in_explorer', () => {
      throw 'Failed to open folder: No such file or directory (os error 2)'
    })
    await openGameFolder(f.ctx)
    expect([f.ctx.panel.recoveryMessage, f.ctx.panel.isOpeningFolder]).toEqual(['Không thể mở thư mục', false])
  })
})

describe('validatePath', () => {
  it.each([
    ['no game folder', null, [], 'Chưa có đường dẫn để kiểm tra'],
    ['a folder that is gone', GAME_FOLDER, [], '❌ Thư mục không tồn tại'],
    ['a folder without the game', GAME_FOLDER, [`${GAME_FOLDER}/samp.dll`], '⚠️ Thư mục trống hoặc không có file game'],
    ['the game folder', GAME_FOLDER, [`${GAME_FOLDER}/gta_sa.exe`], '✅ Đường dẫn hợp lệ - tìm thấy file game'],
  ])('with %s reads its message', async (_label, folder, files, message) => {
    f.game.localState.installedPath = folder
    files.forEach((file) => f.launcher.files.set(file, 'x'))
    await validatePath(f.ctx)
    expect([f.ctx.panel.recoveryMessage, f.ctx.panel.isValidatingPath]).toEqual([message, false])
  })

  it('reports a failing check', async () => {
    f.launcher.host.answer('check_folder_exists', () => {
      throw 'Command check_folder_exists not allowed'
    })
    await validatePath(f.ctx)
    expect([f.ctx.panel.recoveryMessage, f.ctx.panel.isValidatingPath]).toEqual(['Lỗi khi kiểm tra đường dẫn', false])
  })
})
