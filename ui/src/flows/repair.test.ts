import { describe, expect, it, vi } from 'vitest'
import type { FakeLauncher } from '../testing/fakeLauncher'
import { file, flowCommands, flowTestHooks, GAME_FOLDER, installedGameContext, integrityData, stray, verification } from '../testing/installedGame'
import type { FlowContext } from './context'
import { deleteFiles, deleteFileWithFallback, handleRepair, isSafeRelativePath } from './repair'

let launcher: FakeLauncher

const ALLOWED = [file('data/gta.dat'), file('samp.asi', true)]

// Files on the fake disk; `locked` ones refuse every removal, `sticky` ones only the first.
function answerRemovals(locked: string[] = [], sticky: string[] = []) {
  const firstTry = new Set(sticky)
  launcher.host.answer('delete_file_if_exists', (args) => {
    const path = String(args.path)
    if (locked.includes(path) || firstTry.delete(path)) {
      throw `Cannot delete ${path} after 3 attempts. Last error: Permission denied (os error 13). Please close any programs that might be using this file and try again.`
    }
    return null
  })
  launcher.host.answer('force_delete_file', (args) => {
    if (locked.includes(String(args.path))) throw `Cannot delete file ${args.path}: Permission denied (os error 13)`
    return null
  })
}

function answerRepairCommands() {
  launcher.host.answer('repair_mod_integrity', () => ({ repaired: [], errors: [] }))
  launcher.host.answer('download_game_files', () => null)
  launcher.host.answer('create_integrity_cache_after_install', () => null)
  answerRemovals()
}

// The context after a dirty verification that found `result`.
function afterDirtyCheck(result = verification()): FlowContext {
  const ctx = installedGameContext(undefined, { status: 'repair_needed', installedVersion: '1.0.0' })
  ctx.state.verificationResult = result
  ctx.state.integrityDataForRepair = integrityData(ALLOWED)
  ctx.state.showIntegrityError = true
  return ctx
}

const commandsSent = () => flowCommands(launcher.host)

flowTestHooks((fresh) => {
  launcher = fresh
  launcher.folders.add(GAME_FOLDER)
})

describe('deleteFileWithFallback and deleteFiles', () => {
  it.each([
    ['a file that goes at once', [], [], {}, { success: true }, ['delete_file_if_exists']],
    ['a file that goes when forced', [], ['/g/a.cs'], { force: true }, { success: true }, ['delete_file_if_exists', 'force_delete_file']],
    [
      'a file that stays when forced',
      ['/g/a.cs'],
      [],
      { force: true },
      { success: false, error: 'Không thể xóa file /g/a.cs. Cannot delete file /g/a.cs: Permission denied (os error 13)' },
      ['delete_file_if_exists', 'force_delete_file'],
    ],
    [
      'a file that stays without the fallback',
      ['/g/a.cs'],
      [],
      { force: true, retryOnFailure: false },
      {
        success: false,
        error:
          'Không thể xóa file /g/a.cs. Cannot delete /g/a.cs after 3 attempts. Last error: Permission denied (os error 13). Please close any programs that might be using this file and try again.',
      },
      ['delete_file_if_exists'],
    ],
    ['a file that stays without force', [], ['/g/a.cs'], {}, { success: false }, ['delete_file_if_exists']],
  ] as const)('%s', async (_label, locked, sticky, options, outcome, commands) => {
    answerRemovals([...locked], [...sticky])
    expect(await deleteFileWithFallback('/g/a.cs', options)).toMatchObject(outcome)
    expect(commandsSent()).toEqual(commands)
  })

  it('deletes a list in order and reports each file that stays', async () => {
    answerRemovals(['/g/b.cs'])
    launcher.host.answer('force_delete_file', (args) => {
      if (args.path === '/g/b.cs') throw ''
      return null
    })
    expect(await deleteFiles(['/g/a.cs', '/g/b.cs', '/g/c.cs'], { force: true })).toEqual({
      deleted: 2,
      failures: [{ path: '/g/b.cs', error: 'Không thể xóa file /g/b.cs. ' }],
    })
    expect(launcher.host.callsOf('delete_file_if_exists').map((call) => call.args.path)).toEqual(['/g/a.cs', '/g/b.cs', '/g/c.cs'])
  })
})

describe('isSafeRelativePath', () => {
  it.each([
    ['cleo/cheat.cs', true],
    ['scripts/..hidden.lua', true],
    ['', false],
    ['/etc/cron.daily/x.cs', false],
    ['\\Windows\\x.asi', false],
    ['C:/Windows/x.asi', false],
    ['c:x.asi', false],
    ['cleo/../../x.cs', false],
    ['cleo\\..\\x.cs', false],
    ['..', false],
    ['a\0.cs', false],
  ])('%j is safe: %s', (path, safe) => {
    expect(isSafeRelativePath(path)).toBe(safe)
  })
})

describe('handleRepair', () => {
  it('refuses without a verification result, integrity data or game folder', async () => {
    for (const spoil of [
      (ctx: FlowContext) => (ctx.state.verificationResult = null),
      (ctx: FlowContext) => (ctx.state.integrityDataForRepair = null),
      (ctx: FlowContext) => (ctx.game.localState.installedPath = null),
    ]) {
      const ctx = afterDirtyCheck()
      spoil(ctx)
      await handleRepair(ctx)
      expect([ctx.state.errorMsg, ctx.game.localState.status]).toEqual(['Không có đủ thông tin để sửa lỗi. Vui lòng thử lại.', 'error'])
    }
    expect(commandsSent()).toEqual([])
  })

  it('with only stray files deletes them, rebuilds the integrity cache and records no version', async () => {
    answerRepairCommands()
    const ctx = afterDirtyCheck(verification({ unknown_details: [stray('cleo/cheat.cs'), stray('moonloader/aim.lua')] }))
    await handleRepair(ctx)
    expect(commandsSent()).toEqual(['repair_mod_integrity', 'delete_file_if_exists', 'delete_file_if_exists', 'create_integrity_cache_after_install'])
    expect(launcher.host.callsOf('delete_file_if_exists').map((call) => call.args.path)).toEqual([
      `${GAME_FOLDER}/cleo/cheat.cs`,
      `${GAME_FOLDER}/moonloader/aim.lua`,
    ])
    expect(launcher.host.callsOf('create_integrity_cache_after_install')[0].args).toEqual({
      installPath: GAME_FOLDER,
      gameVersion: '1.0.1',
      expectedFiles: ALLOWED,
      graphicsPresetId: 'low',
    })
    expect([ctx.game.localState.status, ctx.game.localState.installedVersion]).toEqual(['installed', '1.0.0'])
    expect([ctx.state.isUpdating, ctx.state.showIntegrityError, ctx.state.errorMsg]).toEqual([false, false, ''])
  })

  it('fetches the bad and missing files, then records the version of the integrity data', async () => {
    answerRepairCommands()
    const messages: string[] = []
    const progressAtStart: number[] = []
    launcher.host.answer('download_game_files', () => {
      messages.push(ctx.state.currentActionMessage)
      progressAtStart.push(ctx.state.progressValue)
      return null
    })
    const ctx = afterDirtyCheck(verification({ mismatched: [file('samp.asi', true)], missing: [file('data/gta.dat')] }))
    // What the verification that found the files left behind.
    ctx.state.progressValue = 100
    await handleRepair(ctx)
    expect(progressAtStart).toEqual([0])
    expect(launcher.host.callsOf('repair_mod_integrity')[0].args).toEqual({ installPath: GAME_FOLDER })
    expect(launcher.host.callsOf('download_game_files')[0].args).toEqual({
      installPath: GAME_FOLDER,
      baseUrl: 'http://127.0.0.1:8479/launcher-pc/files/',
      filesToDownload: [file('samp.asi', true), file('data/gta.dat')],
    })
    expect(messages).toEqual(['Chuẩn bị sửa 2 file...'])
    expect(commandsSent()).not.toContain('delete_file_if_exists')
    expect([ctx.game.localState.status, ctx.game.localState.installedVersion, ctx.state.progressValue]).toEqual(['installed', '1.0.1', 100])
  })

  it('goes on with the game files when the mod repair fails', async () => {
    answerRepairCommands()
    launcher.host.answer('repair_mod_integrity', () => {
      throw 'Không thể tải catalog mod từ server. Vui lòng thử lại sau.'
    })
    const ctx = afterDirtyCheck(verification({ missing: [file('data/gta.dat')] }))
    await handleRepair(ctx)
    expect(console.warn).toHaveBeenCalledWith('Repair mod integrity failed (continue with game files):', expect.anything())
    expect(ctx.game.localState.status).toBe('installed')
  })

  it('warns about stray files that stay, including paths that lead out of the folder, and goes on', async () => {
    vi.useFakeTimers()
    answerRepairCommands()
    answerRemovals([`${GAME_FOLDER}/cleo/locked.cs`])
    const ctx = afterDirtyCheck(
      verification({ unknown_details: [stray('cleo/locked.cs'), stray('../outside.cs'), stray('/etc/x.lua'), stray('cleo/ok.cs')] }),
    )
    const running = handleRepair(ctx)
    await vi.advanceTimersByTimeAsync(0)
    expect(ctx.state.currentActionMessage).toBe('Cảnh báo: 3 file không thể xóa. Tiếp tục...')
    expect(launcher.host.callsOf('create_integrity_cache_after_install')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(2000)
    await running
    expect(launcher.host.calls.filter((call) => call.cmd.includes('delete')).map((call) => call.args.path)).toEqual([
      `${GAME_FOLDER}/cleo/locked.cs`,
      `${GAME_FOLDER}/cleo/locked.cs`,
      `${GAME_FOLDER}/cleo/ok.cs`,
    ])
    expect(ctx.game.localState.status).toBe('installed')
  })

  it('shows a failed download or cache rebuild and ends in error', async () => {
    answerRepairCommands()
    launcher.host.answer('download_game_files', () => {
      throw 'Hash mismatch: expected aaaa, got bbbb'
    })
    const ctx = afterDirtyCheck(verification({ missing: [file('data/gta.dat')] }))
    await handleRepair(ctx)
    expect(ctx.state.errorMsg).toBe('Lỗi khi sửa file: Hash mismatch: expected aaaa, got bbbb')
    expect([ctx.game.localState.status, ctx.game.localState.installedVersion, ctx.state.isUpdating]).toEqual(['error', '1.0.0', false])
  })

  it('ends without a word when the game folder cannot be made', async () => {
    answerRepairCommands()
    launcher.folders.delete(GAME_FOLDER)
    launcher.host.answer('plugin:fs|mkdir', () => {
      throw 'Permission denied (os error 13)'
    })
    const ctx = afterDirtyCheck(verification({ missing: [file('data/gta.dat')] }))
    await handleRepair(ctx)
    expect([ctx.state.errorMsg, ctx.game.localState.status, ctx.state.showIntegrityError]).toEqual(['', 'repair_needed', true])
    expect(commandsSent()).toEqual([])
  })
})
