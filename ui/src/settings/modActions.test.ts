import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useHostChannel } from '../bridge'
import { MOD_FILES_BASE_URL } from '../config'
import { deleteMod, downloadMod, isSafeModPath, loadInstalledMods, loadServerCatalog, scanWhitelist } from './modActions'
import type { InstalledModInfo, ModVerificationAnswerAsRead, ModVerificationItemAsRead } from './modTypes'
import { GAME_FOLDER, sampleCatalog, settingsFixture, type SettingsFixture } from './settingsFixture'

let f: SettingsFixture

const record = (path: string, modId = 'hud'): InstalledModInfo => ({
  mod_id: modId,
  file_name: path.split('/').pop()!,
  file_path: path,
  file_hash: 'H',
  status: 'active',
})
const verified = (results: ModVerificationItemAsRead[] = []): ModVerificationAnswerAsRead => ({ results })

function answerScan(installed: InstalledModInfo[], verification: ModVerificationAnswerAsRead = verified()) {
  f.launcher.host.answer('scan_local_mods', () => ({ installed_mods: installed })).answer('verify_mod_integrity', () => verification)
}

beforeEach(() => {
  f = settingsFixture()
  f.ctx.mods.serverCatalog = sampleCatalog()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  useHostChannel(null)
  vi.restoreAllMocks()
})

describe('loadServerCatalog', () => {
  it('keeps the answer, and passes a rejection on', async () => {
    f.launcher.host.answer('load_server_catalog', () => ({ version: '7', mods: {} }))
    await loadServerCatalog(f.ctx)
    expect(f.ctx.mods.serverCatalog).toEqual({ version: '7', mods: {} })
    f.launcher.host.answer('load_server_catalog', () => {
      throw 'Failed to fetch server catalog: connection refused'
    })
    await expect(loadServerCatalog(f.ctx)).rejects.toBe('Failed to fetch server catalog: connection refused')
    expect(f.ctx.mods.serverCatalog?.version).toBe('7')
  })
})

describe('loadInstalledMods', () => {
  it('does nothing without a game folder', async () => {
    f.game.localState.installedPath = '  '
    await loadInstalledMods(f.ctx)
    expect(f.launcher.host.calls).toEqual([])
    expect(f.sendModsRepaired).not.toHaveBeenCalled()
  })

  it('scans, verifies and asks for a game check when the installed mods are complete and clean', async () => {
    answerScan([record('mods/hud.asi'), record('mods/hud.txd')], verified([{ mod_id: 'hud', status: 'valid' }]))
    const scanning: boolean[] = []
    f.launcher.host.answer('scan_local_mods', () => {
      scanning.push(f.ctx.mods.isScanning)
      return { installed_mods: [record('mods/hud.asi'), record('mods/hud.txd')] }
    })
    await loadInstalledMods(f.ctx)
    expect(f.launcher.host.calls.map((call) => [call.cmd, call.args])).toEqual([
      ['scan_local_mods', { gamePath: GAME_FOLDER }],
      ['verify_mod_integrity', { installPath: GAME_FOLDER }],
    ])
    expect(scanning).toEqual([true])
    expect([f.ctx.mods.isScanning, f.ctx.mods.scanProgress, f.ctx.mods.installedMods.length]).toEqual([false, 100, 2])
    expect(f.sendModsRepaired).toHaveBeenCalledWith({ reason: 'scan_stable' })
  })

  it('sends "mods-repaired" when nothing of the catalog is installed, and not for a changed file', async () => {
    answerScan([])
    await loadInstalledMods(f.ctx)
    expect(f.sendModsRepaired).toHaveBeenCalledTimes(1)
    answerScan([record('cleo/sound.cs', 'sound')], verified([{ mod_id: 'sound', status: 'corrupted', details: { file_name: 'sound.cs' } }]))
    await loadInstalledMods(f.ctx)
    expect(f.ctx.panel.modIntegrityMap).toEqual({ sound: { missing: [], corrupted: ['sound.cs'] } })
    expect(f.sendModsRepaired).toHaveBeenCalledTimes(1)
  })

  it('clears the scan flag and stops when the scan fails', async () => {
    f.launcher.host.answer('scan_local_mods', () => {
      throw 'Không thể lưu whitelist: Permission denied (os error 13)'
    })
    await loadInstalledMods(f.ctx)
    expect([f.ctx.mods.isScanning, f.ctx.mods.scanProgress]).toEqual([false, 0])
    expect(f.launcher.host.callsOf('verify_mod_integrity')).toEqual([])
    expect(console.error).toHaveBeenCalledWith('Error loading installed mods:', expect.stringContaining('Không thể lưu whitelist'))
    expect(f.sendModsRepaired).not.toHaveBeenCalled()
  })

  it('keeps the previous map and sends nothing when the verification fails', async () => {
    f.ctx.panel.modIntegrityMap = { hud: { missing: ['hud.asi'], corrupted: [] } }
    answerScan([])
    f.launcher.host.answer('verify_mod_integrity', () => {
      throw 'Không thể parse mod whitelist: expected value'
    })
    await loadInstalledMods(f.ctx)
    expect(f.ctx.panel.modIntegrityMap).toEqual({ hud: { missing: ['hud.asi'], corrupted: [] } })
    expect(console.error).toHaveBeenCalledWith('verify_mod_integrity failed (UI fallback):', expect.anything())
    expect(f.sendModsRepaired).not.toHaveBeenCalled()
  })
})

describe('downloadMod', () => {
  it('fetches every file at once from the mods address into the game folder, then reloads', async () => {
    const downloads: Record<string, unknown>[] = []
    f.launcher.host.answer('download_mod_file', (args) => {
      downloads.push(args)
      expect(f.ctx.panel.downloadingMods).toEqual(['hud'])
      return { success: true }
    })
    answerScan([record('mods/hud.asi'), record('mods/hud.txd')])
    await downloadMod(f.ctx, 'hud')
    expect(downloads).toEqual([
      {
        downloadUrl: `${MOD_FILES_BASE_URL}mods/hud.asi`,
        targetPath: `${GAME_FOLDER}/mods/hud.asi`,
        expectedHash: 'AA',
        expectedSize: 1536,
        modId: 'hud',
        modName: 'HUD mới',
      },
      expect.objectContaining({ targetPath: `${GAME_FOLDER}/mods/hud.txd`, expectedSize: 0 }),
    ])
    expect(MOD_FILES_BASE_URL).toBe('http://127.0.0.1:8475/launcher-pc/mods/')
    expect(f.launcher.host.callsOf('scan_local_mods')).toHaveLength(1)
    expect(f.ctx.panel.downloadingMods).toEqual([])
  })

  it('does not reload when a file failed, and never fetches a path that leaves the game folder', async () => {
    f.ctx.mods.serverCatalog!.mods.evil = {
      name: 'Evil',
      version: '1',
      files: [
        { path: 'mods/ok.asi', hash: 'A' },
        { path: '../outside.asi', hash: 'B' },
        { path: '/etc/passwd', hash: 'C' },
      ],
    }
    f.launcher.host.answer('download_mod_file', () => ({ success: true }))
    await downloadMod(f.ctx, 'evil')
    expect(f.launcher.host.callsOf('download_mod_file').map((call) => call.args.targetPath)).toEqual([`${GAME_FOLDER}/mods/ok.asi`])
    expect(f.launcher.host.callsOf('scan_local_mods')).toEqual([])
    expect(f.ctx.panel.downloadingMods).toEqual([])
  })

  it('fetches nothing for a mod without files and reloads the list', async () => {
    answerScan([])
    await downloadMod(f.ctx, 'empty')
    expect(f.launcher.host.callsOf('download_mod_file')).toEqual([])
    expect(f.launcher.host.callsOf('scan_local_mods')).toHaveLength(1)
  })

  it('marks each mod busy on its own while downloads overlap', async () => {
    const waiting: Record<string, (() => void)[]> = { hud: [], sound: [] }
    f.launcher.host.answer(
      'download_mod_file',
      (args) => new Promise((resolve) => waiting[String(args.modId)].push(() => resolve({ success: true }))),
    )
    answerScan([])
    const hud = downloadMod(f.ctx, 'hud')
    const sound = downloadMod(f.ctx, 'sound')
    await vi.waitFor(() => expect([waiting.hud.length, waiting.sound.length]).toEqual([2, 1]))
    expect(f.ctx.panel.downloadingMods).toEqual(['hud', 'sound'])
    waiting.sound.forEach((finish) => finish())
    await sound
    expect(f.ctx.panel.downloadingMods).toEqual(['hud'])
    waiting.hud.forEach((finish) => finish())
    await hud
    expect(f.ctx.panel.downloadingMods).toEqual([])
  })

  it('needs a game folder and a catalog mod', async () => {
    await downloadMod(f.ctx, 'unknown')
    f.game.localState.installedPath = null
    await downloadMod(f.ctx, 'hud')
    expect(f.launcher.host.calls).toEqual([])
  })
})

describe('deleteMod', () => {
  it('reloads after the tolerant removal succeeds', async () => {
    f.launcher.host.answer('force_uninstall_mod', () => ({ success: true, message: 'Đã xóa 2 file mod thành công', error: null }))
    answerScan([])
    await deleteMod(f.ctx, 'hud')
    expect(f.launcher.host.callsOf('force_uninstall_mod')[0].args).toEqual({ installPath: GAME_FOLDER, modId: 'hud' })
    expect(f.launcher.host.callsOf('uninstall_mod')).toEqual([])
    expect(f.launcher.host.callsOf('scan_local_mods')).toHaveLength(1)
  })

  it.each([
    [true, 1],
    [false, 0],
  ])('falls back to the strict removal (its success %s reloads %i times)', async (success, reloads) => {
    f.launcher.host
      .answer('force_uninstall_mod', () => ({ success: false, message: 'Thư mục mods không tồn tại', error: 'Mods directory not found' }))
      .answer('uninstall_mod', () => ({ success, message: '', error: success ? null : 'x' }))
    answerScan([])
    await deleteMod(f.ctx, 'hud')
    expect(f.launcher.host.callsOf('uninstall_mod')[0].args).toEqual({ installPath: GAME_FOLDER, modId: 'hud' })
    expect(f.launcher.host.callsOf('scan_local_mods')).toHaveLength(reloads)
    expect(f.ctx.panel.deletingMods).toEqual([])
  })

  it('logs a rejection and clears its marker', async () => {
    f.launcher.host
      .answer('force_uninstall_mod', () => ({ success: false, message: '', error: 'No matching files found' }))
      .answer('uninstall_mod', () => {
        throw "Không tìm thấy mod 'hud' trong whitelist."
      })
    await deleteMod(f.ctx, 'hud')
    expect(console.error).toHaveBeenCalledWith('Error removing mod:', expect.stringContaining('Không tìm thấy mod'))
    expect(f.ctx.panel.deletingMods).toEqual([])
  })
})

describe('scanWhitelist', () => {
  it.each([
    [{ success: true, removed_count: 2 }, '🔒 Bảo mật: Đã loại bỏ 2 mod đáng ngờ khỏi whitelist', 1],
    [{ success: true, removed_count: 0 }, '✅ Quét bảo mật hoàn tất - Không tìm thấy mod đáng ngờ', 1],
    [{ success: true }, '✅ Quét bảo mật hoàn tất - Không tìm thấy mod đáng ngờ', 1],
    [{ success: false }, '❌ Lỗi khi quét whitelist bảo mật', 0],
  ])('answer %j reads "%s" and reloads %i times', async (report, message, reloads) => {
    f.launcher.host.answer('scan_and_clean_whitelist', () => report)
    answerScan([])
    await scanWhitelist(f.ctx)
    expect(f.launcher.host.callsOf('scan_and_clean_whitelist')[0].args).toEqual({ installPath: GAME_FOLDER })
    expect(f.ctx.panel.recoveryMessage).toBe(message)
    expect(f.launcher.host.callsOf('scan_local_mods')).toHaveLength(reloads)
    expect(f.ctx.panel.isScanningWhitelist).toBe(false)
  })

  it('reports a rejection and clears its flag', async () => {
    f.launcher.host.answer('scan_and_clean_whitelist', () => {
      throw 'Không thể đọc mod whitelist: Permission denied (os error 13)'
    })
    await scanWhitelist(f.ctx)
    expect([f.ctx.panel.recoveryMessage, f.ctx.panel.isScanningWhitelist]).toEqual(['❌ Lỗi khi quét whitelist bảo mật', false])
  })
})

describe('isSafeModPath', () => {
  it.each([
    ['mods/hud.asi', true],
    ['hud.asi', true],
    ['mods/..hud.asi', true],
    ['', false],
    ['../hud.asi', false],
    ['mods/../../hud.asi', false],
    ['mods\\..\\..\\hud.asi', false],
    ['/etc/passwd', false],
    ['\\\\server\\share', false],
    ['C:\\Windows\\x.dll', false],
    ['mods/a\0b', false],
  ])('%s is safe: %s', (path, safe) => {
    expect(isSafeModPath(path)).toBe(safe)
  })
})
