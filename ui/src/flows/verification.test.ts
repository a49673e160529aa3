import { describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { IntegrityFile, ModVerificationItem, ModVerificationResult, VerificationResult } from '../backend/types'
import type { FakeLauncher } from '../testing/fakeLauncher'
import {
  CACHE_URL,
  file,
  flowCommands,
  flowTestHooks,
  GAME_FOLDER,
  INTEGRITY_URL,
  installedGameContext,
  integrityData,
  sampleGameData,
  serveDocuments,
  stray,
  verification,
  WHITELIST_URL,
} from '../testing/installedGame'
import { useCacheDownloader } from './cacheDownloader'
import { mergeVerificationResults, modProblemText, modsNeedAttention, runIntegrityCheckAndLaunch } from './verification'

let launcher: FakeLauncher

const CLEAN_MODS: ModVerificationResult = { results: [], summary: { total: 0, valid: 0, missing: 0, corrupted: 0 } }

// Answers the two verification passes: the first (all files) and the second (critical files only).
function answerPasses(first: VerificationResult, second: VerificationResult = verification()) {
  launcher.host.answer('smart_verify_game_integrity', (args) => (args.detectAllUnknownFiles ? first : second))
}

function answerLaunch() {
  launcher.host.answer('verify_mod_integrity', () => CLEAN_MODS)
  launcher.host.answer('launch_game_with_omp_launcher', () => '🚀 Open.MP launcher started. Game should be launching...')
}

const commandsSent = () => flowCommands(launcher.host)

flowTestHooks((fresh) => {
  launcher = fresh
})

describe('mergeVerificationResults', () => {
  it('lists a file reported by both passes once, first pass first', () => {
    const merged = mergeVerificationResults(
      verification({ missing: [file('a.cs'), file('b.asi')], mismatched: [file('c.lua')] }),
      verification({ missing: [file('b.asi', true), file('d.asi', true)], mismatched: [file('c.lua'), file('e.cs', true)] }),
    )
    expect(merged.missing.map((f) => f.path)).toEqual(['a.cs', 'b.asi', 'd.asi'])
    expect(merged.mismatched.map((f) => f.path)).toEqual(['c.lua', 'e.cs'])
    expect(merged.is_valid).toBe(false)
  })

  it('never takes a stray file from the second pass, which only knew the critical files', () => {
    const merged = mergeVerificationResults(
      verification({ unknown_details: [stray('cleo/x.cs')] }),
      verification({ unknown_details: [stray('data/script.cs'), stray('cleo/x.cs')] }),
    )
    expect(merged.forbidden).toEqual(['cleo/x.cs'])
    expect(merged.unknown_details.map((d) => d.path)).toEqual(['cleo/x.cs'])
    expect(mergeVerificationResults(verification(), verification({ unknown_details: [stray('data/script.cs')] })).is_valid).toBe(true)
  })

  it('takes the first answer as it came without a second one', () => {
    const first = verification({ missing: [file('gta_sa.exe')] })
    expect(mergeVerificationResults(first)).toBe(first)
  })
})

describe('the mod check verdict', () => {
  const item = (status: string, fileName: string, modId = 'mod'): ModVerificationItem => ({
    mod_id: modId,
    status,
    message: '',
    details: { expected_hash: 'X', actual_hash: null, file_size: null, file_name: fileName },
  })

  it.each([
    ['no answer', null, false],
    ['every item valid', { results: [item('valid', 'a.asi')], summary: { total: 1, valid: 1, missing: 0, corrupted: 0 } }, false],
    ['a missing count', { results: [], summary: { total: 1, valid: 0, missing: 1, corrupted: 0 } }, true],
    ['a corrupted count', { results: [], summary: { total: 1, valid: 0, missing: 0, corrupted: 1 } }, true],
    ['an item of another status', { results: [item('unknown', 'a.asi')], summary: { total: 1, valid: 0, missing: 0, corrupted: 0 } }, true],
  ])('%s: bad %s', (_label, answer, bad) => {
    expect(modsNeedAttention(answer as ModVerificationResult | null)).toBe(bad)
  })

  it('names each bad item by its file, else its mod, else as unknown', () => {
    const answer: ModVerificationResult = {
      results: [item('corrupted', 'speed.asi'), item('valid', 'ok.asi'), item('missing', '', 'radar'), item('missing', '', '')],
      summary: { total: 4, valid: 1, missing: 2, corrupted: 1 },
    }
    expect(modProblemText(answer)).toBe('Các file mod cần xử lý:\n• speed.asi\n• radar\n• mod không rõ')
    expect(modProblemText({ results: [], summary: { total: 1, valid: 0, missing: 1, corrupted: 0 } })).toBe(
      'Có mod bị thay đổi. Hãy quét/sửa mod trong Cài đặt.',
    )
  })
})

describe('runIntegrityCheckAndLaunch', () => {
  const FILES = [file('gta_sa.exe', true), file('omp-launcher.exe', true), file('samp.asi', true), file('data/gta.dat'), file('cleo/a.cs')]

  it('refuses without a game folder or a published version and changes nothing', async () => {
    for (const [data, local] of [
      [sampleGameData(), { installedPath: null }],
      [sampleGameData({ versioning: {} }), {}],
    ] as const) {
      setActivePinia(createPinia())
      const ctx = installedGameContext(data, local)
      await runIntegrityCheckAndLaunch(ctx, 'Ann')
      expect(ctx.state.errorMsg).toBe('Lỗi: Cấu hình game không đầy đủ để kiểm tra.')
      expect(ctx.game.localState.status).toBe('installed')
    }
    expect(commandsSent()).toEqual([])
  })

  it('checks all files, then the critical ones without the exempt files, and launches with the nickname', async () => {
    serveDocuments(launcher.host, { [INTEGRITY_URL]: integrityData(FILES) })
    answerPasses(verification())
    answerLaunch()
    const ctx = installedGameContext(
      sampleGameData({ gtaExeUrl: 'http://h/gta.zip', serverInfo: { ip: '10.0.0.2', port: 7778, password: 's3cret' } }),
    )
    await runIntegrityCheckAndLaunch(ctx, 'Ann_1')

    const [first, second] = launcher.host.callsOf('smart_verify_game_integrity').map((call) => call.args)
    expect(first).toEqual({
      installPath: GAME_FOLDER,
      gameVersion: '1.0.1',
      expectedFiles: FILES,
      forbiddenFiles: ['d3d9.dll'],
      detectAllUnknownFiles: true,
      graphicsPresetId: 'low',
    })
    expect(second).toEqual({ ...first, expectedFiles: [file('samp.asi', true)], forbiddenFiles: [], detectAllUnknownFiles: false })
    expect(launcher.host.callsOf('verify_mod_integrity')[0].args).toEqual({ installPath: GAME_FOLDER })
    expect(launcher.host.callsOf('launch_game_with_omp_launcher')[0].args).toEqual({
      nickname: 'Ann_1',
      host: '10.0.0.2',
      port: 7778,
      password: 's3cret',
      gamePath: GAME_FOLDER,
      gtaExeUrl: 'http://h/gta.zip',
      ompLauncherUrl: null,
    })
    expect(ctx.game.localState.status).toBe('installed')
    expect(ctx.state.integrityDataForRepair).toEqual(integrityData(FILES))
    expect([ctx.state.isUpdating, ctx.state.errorMsg, ctx.state.showIntegrityError]).toEqual([false, '', false])
    expect(launcher.host.listening.size).toBe(0)
  })

  it('sends an empty join password as null and skips the second pass without critical files', async () => {
    serveDocuments(launcher.host, { [INTEGRITY_URL]: integrityData([file('gta_sa.exe', true), file('data/gta.dat')]) })
    answerPasses(verification())
    answerLaunch()
    await runIntegrityCheckAndLaunch(installedGameContext(), 'Ann')
    expect(launcher.host.callsOf('smart_verify_game_integrity')).toHaveLength(1)
    expect(launcher.host.callsOf('launch_game_with_omp_launcher')[0].args.password).toBeNull()
  })

  it.each([
    ['the text "true"', 'true'],
    ['the number 1', 1],
    ['a text', 'yes'],
  ])('checks again only the files marked critical with true, not those marked with %s', async (_label, flag) => {
    const loose = { ...file('samp.asi'), critical: flag } as unknown as IntegrityFile
    serveDocuments(launcher.host, { [INTEGRITY_URL]: integrityData([loose, file('data/gta.dat', true)]) })
    answerPasses(verification())
    answerLaunch()
    await runIntegrityCheckAndLaunch(installedGameContext(), 'Ann')
    const passes = launcher.host.callsOf('smart_verify_game_integrity').map((call) => call.args.expectedFiles)
    expect(passes).toEqual([[loose, file('data/gta.dat', true)], [file('data/gta.dat', true)]])
  })

  it('only verifies without a nickname', async () => {
    serveDocuments(launcher.host, { [INTEGRITY_URL]: integrityData(FILES) })
    answerPasses(verification())
    answerLaunch()
    const ctx = installedGameContext(sampleGameData({ cacheUrl: CACHE_URL }), { status: 'verifying' })
    await runIntegrityCheckAndLaunch(ctx)
    expect(commandsSent()).toEqual(['smart_verify_game_integrity', 'smart_verify_game_integrity', 'verify_mod_integrity'])
    expect(ctx.game.localState.status).toBe('installed')
  })

  it('shows the verification percentage while it runs and stops listening at the end', async () => {
    serveDocuments(launcher.host, { [INTEGRITY_URL]: integrityData(FILES) })
    const seen: number[] = []
    const ctx = installedGameContext()
    launcher.host.answer('smart_verify_game_integrity', (args) => {
      launcher.host.emit('verification-progress', args.detectAllUnknownFiles ? 67 : 100)
      seen.push(ctx.state.progressValue)
      return verification()
    })
    answerLaunch()
    await runIntegrityCheckAndLaunch(ctx)
    expect(seen).toEqual([67, 100])
    expect(launcher.host.listening.size).toBe(0)
  })

  describe('a dirty folder', () => {
    it('opens the popup with the merged, filtered result and asks for a repair', async () => {
      serveDocuments(launcher.host, { [INTEGRITY_URL]: integrityData(FILES) })
      answerPasses(
        verification({ missing: [file('data/gta.dat')], unknown_details: [stray('cleo/cheat.cs')] }),
        verification({ mismatched: [file('samp.asi', true)], unknown_details: [stray('cleo/a.cs')] }),
      )
      answerLaunch()
      const ctx = installedGameContext()
      await runIntegrityCheckAndLaunch(ctx, 'Ann')
      expect(ctx.state.verificationResult).toEqual({
        mismatched: [file('samp.asi', true)],
        missing: [file('data/gta.dat')],
        forbidden: ['cleo/cheat.cs'],
        unknown_details: [stray('cleo/cheat.cs')],
        is_valid: false,
      })
      expect([ctx.game.localState.status, ctx.state.showIntegrityError, ctx.state.isUpdating]).toEqual(['repair_needed', true, false])
      expect(commandsSent()).not.toContain('verify_mod_integrity')
      expect(commandsSent()).not.toContain('launch_game_with_omp_launcher')
    })

    it.each([
      ['the game executable missing', verification({ missing: [file('gta_sa.exe')] }), true],
      ['the launcher mismatched', verification({ mismatched: [file('omp-launcher.exe')] }), true],
      ['the game executable found as a stray', verification({ unknown_details: [stray('gta_sa.exe')] }), true],
      ['the game executable in upper case', verification({ missing: [file('GTA_SA.EXE')] }), false],
      ['the game executable in a sub-folder', verification({ unknown_details: [stray('backup/gta_sa.exe')] }), false],
    ])('treats %s as clean: %s', async (_label, answer, clean) => {
      serveDocuments(launcher.host, { [INTEGRITY_URL]: integrityData(FILES) })
      answerPasses(answer)
      answerLaunch()
      const ctx = installedGameContext()
      await runIntegrityCheckAndLaunch(ctx, 'Ann')
      expect(ctx.game.localState.status).toBe(clean ? 'installed' : 'repair_needed')
      expect(launcher.host.callsOf('launch_game_with_omp_launcher')).toHaveLength(clean ? 1 : 0)
    })
  })

  describe('the hash whitelist', () => {
    const DIGEST = 'c'.repeat(64)

    async function strayLeft(entries: unknown, strays = [stray('cleo/sub/Helper.cs', DIGEST.toUpperCase())]) {
      serveDocuments(launcher.host, { [INTEGRITY_URL]: integrityData([file('data/gta.dat')]), [WHITELIST_URL]: entries })
      answerPasses(verification({ unknown_details: strays }))
      answerLaunch()
      const ctx = installedGameContext(sampleGameData({ fileHashWhitelistUrl: ` ${WHITELIST_URL} ` }))
      await runIntegrityCheckAndLaunch(ctx, 'Ann')
      return ctx.game.localState.status === 'installed' ? [] : ctx.state.verificationResult!.forbidden
    }

    it('admits a stray script in a sub-folder by its base name and digest, in any letter case', async () => {
      expect(await strayLeft([{ fileName: 'HELPER.CS', hashes: [DIGEST] }])).toEqual([])
    })

    it.each([
      ['the same digest under another name', [{ fileName: 'other.cs', hashes: [DIGEST] }]],
      ['the name with another digest', [{ fileName: 'helper.cs', hashes: ['d'.repeat(64)] }]],
      ['an entry with an empty hash', [{ fileName: 'helper.cs', hashes: [''] }]],
      ['an entry with a hash that is no SHA-256 text', [{ fileName: 'helper.cs', hashes: [DIGEST.slice(1)] }]],
      ['a document that is not an array', { fileName: 'helper.cs', hashes: [DIGEST] }],
      ['a refused document', { status: 500 }],
    ])('keeps the stray for %s', async (_label, entries) => {
      expect(await strayLeft(entries)).toEqual(['cleo/sub/Helper.cs'])
    })

    it('never admits a stray whose digest could not be computed', async () => {
      expect(
        await strayLeft(
          [
            { fileName: 'x.cs', hashes: [''] },
            { fileName: 'helper.cs', hashes: [DIGEST] },
          ],
          [stray('x.cs', '')],
        ),
      ).toEqual(['x.cs'])
    })
  })

  describe('the mods', () => {
    it('asks for a mod repair and flags the settings panel when a whitelisted mod changed', async () => {
      serveDocuments(launcher.host, { [INTEGRITY_URL]: integrityData([file('data/gta.dat')]) })
      answerPasses(verification())
      answerLaunch()
      launcher.host.answer('verify_mod_integrity', () => ({
        results: [
          {
            mod_id: 'speedo',
            status: 'corrupted',
            message: '',
            details: { expected_hash: 'A', actual_hash: 'B', file_size: 3, file_name: 'speedo.asi' },
          },
        ],
        summary: { total: 1, valid: 0, missing: 0, corrupted: 1 },
      }))
      const ctx = installedGameContext()
      await runIntegrityCheckAndLaunch(ctx, 'Ann')
      expect(ctx.state.errorMsg).toBe('Các file mod cần xử lý:\n• speedo.asi')
      expect(ctx.game.localState.status).toBe('repair_needed')
      expect(window.localStorage.getItem('lastModIssueDetected')).toBe('1')
      expect(commandsSent()).not.toContain('launch_game_with_omp_launcher')
    })

    it('asks for a mod repair when the mod check fails', async () => {
      serveDocuments(launcher.host, { [INTEGRITY_URL]: integrityData([file('data/gta.dat')]) })
      answerPasses(verification())
      answerLaunch()
      launcher.host.answer('verify_mod_integrity', () => {
        throw 'Không thể parse mod whitelist: expected value at line 1 column 1'
      })
      const ctx = installedGameContext()
      await runIntegrityCheckAndLaunch(ctx, 'Ann')
      expect([ctx.state.errorMsg, ctx.game.localState.status]).toEqual(['Lỗi xác minh mod.', 'repair_needed'])
      expect(window.localStorage.getItem('lastModIssueDetected')).toBeNull()
    })
  })

  describe('failures', () => {
    it.each([
      [
        'a refused integrity data status',
        () => serveDocuments(launcher.host, { [INTEGRITY_URL]: { status: 503 } }),
        'Không thể tải dữ liệu kiểm tra từ server.',
      ],
      [
        'a verification that fails',
        () =>
          launcher.host.answer('smart_verify_game_integrity', () => {
            throw 'invalid type: string "7777", expected i32'
          }),
        'invalid type: string "7777", expected i32',
      ],
      [
        'a launch refused by the backend',
        () =>
          launcher.host.answer('launch_game_with_omp_launcher', () => {
            throw 'A game launch process is already running. Please wait.'
          }),
        'A game launch process is already running. Please wait.',
      ],
    ])('shows %s after the fixed prefix and ends in error', async (_label, fault, text) => {
      serveDocuments(launcher.host, { [INTEGRITY_URL]: integrityData([file('data/gta.dat')]) })
      answerPasses(verification())
      answerLaunch()
      fault()
      const ctx = installedGameContext()
      await runIntegrityCheckAndLaunch(ctx, 'Ann')
      expect(ctx.state.errorMsg).toBe(`Lỗi khi kiểm tra: ${text}`)
      expect([ctx.game.localState.status, ctx.state.isUpdating]).toEqual(['error', false])
      expect(launcher.host.listening.size).toBe(0)
    })

    it('refuses a preset without integrity data address', async () => {
      const ctx = installedGameContext(sampleGameData({ graphicsPresets: [{ id: 'low', name: 'Thấp' }] }))
      await runIntegrityCheckAndLaunch(ctx, 'Ann')
      expect(ctx.state.errorMsg).toBe('Lỗi khi kiểm tra: Không có URL kiểm tra tính toàn vẹn cho preset này.')
    })

    it.each([
      ['missing', undefined],
      ['without an address', { ip: '', port: 7777 }],
      ['with a port given as text', { ip: '127.0.0.1', port: '7777' }],
      ['with a port out of range', { ip: '127.0.0.1', port: 70000 }],
    ])('fails the launch for server information %s', async (_label, serverInfo) => {
      serveDocuments(launcher.host, { [INTEGRITY_URL]: integrityData([file('data/gta.dat')]) })
      answerPasses(verification())
      answerLaunch()
      const data = sampleGameData({ cacheUrl: CACHE_URL })
      data.serverInfo = serverInfo as never
      const ctx = installedGameContext(data)
      await runIntegrityCheckAndLaunch(ctx, 'Ann')
      expect(ctx.state.errorMsg).toBe('Lỗi khi kiểm tra: Thiếu thông tin máy chủ.')
      expect(ctx.game.localState.status).toBe('error')
      expect(commandsSent()).not.toContain('smart_cache_download')
      expect(commandsSent()).not.toContain('launch_game_with_omp_launcher')
    })
  })

  describe('the server cache before the launch', () => {
    function prepare() {
      serveDocuments(launcher.host, { [INTEGRITY_URL]: integrityData([file('data/gta.dat')]) })
      answerPasses(verification())
      answerLaunch()
    }

    it('launches straight after the checks without a cache address', async () => {
      prepare()
      await runIntegrityCheckAndLaunch(installedGameContext(sampleGameData({ cacheUrl: '  ' })), 'Ann')
      expect(commandsSent()).toEqual(['smart_verify_game_integrity', 'verify_mod_integrity', 'launch_game_with_omp_launcher'])
    })

    it.each([
      ['fails', () => Promise.reject('Không thể tải được file cache nào')],
      ['answers nothing usable', () => Promise.reject(new Error('boom'))],
    ])('still launches when the sync %s', async (_label, sync) => {
      prepare()
      launcher.host.answer('smart_cache_download', sync)
      const ctx = installedGameContext(sampleGameData({ cacheUrl: CACHE_URL }))
      let progressAtLaunch = -1
      launcher.host.answer('launch_game_with_omp_launcher', () => {
        progressAtLaunch = ctx.state.progressValue
        return 'ok'
      })
      await runIntegrityCheckAndLaunch(ctx, 'Ann')
      expect(commandsSent().slice(-2)).toEqual(['smart_cache_download', 'launch_game_with_omp_launcher'])
      expect(progressAtLaunch).toBe(0)
      expect([ctx.game.localState.status, ctx.state.errorMsg]).toEqual(['installed', ''])
    })

    it('still launches when the launch cannot make its own downloader', async () => {
      prepare()
      let made = 0
      const ctx = installedGameContext(sampleGameData({ cacheUrl: CACHE_URL }), {}, (game) => {
        if (made++ > 0) throw new Error('no downloader')
        return useCacheDownloader(game)
      })
      await runIntegrityCheckAndLaunch(ctx, 'Ann')
      expect(commandsSent().at(-1)).toBe('launch_game_with_omp_launcher')
    })

    it('copies the sync progress into the pill every 100 ms, and shows 100 once it succeeded', async () => {
      vi.useFakeTimers()
      prepare()
      let finishSync: (answer: string) => void = () => {}
      launcher.host.answer('smart_cache_download', () => new Promise((resolve) => (finishSync = resolve)))
      const ctx = installedGameContext(sampleGameData({ cacheUrl: CACHE_URL }))
      const messages: string[] = []
      launcher.host.answer('launch_game_with_omp_launcher', () => {
        messages.push(`${ctx.state.currentActionMessage} @${ctx.state.progressValue}`)
        return 'ok'
      })
      const running = runIntegrityCheckAndLaunch(ctx, 'Ann')
      await vi.advanceTimersByTimeAsync(0)
      expect(ctx.state.currentActionMessage).toBe('Đang tải cache nhanh cho server...')

      launcher.host.emit('cache-download-progress', { percentage: 42, downloaded: 4_404_019, total: 10_485_760 })
      expect(ctx.state.progressValue).toBe(0)
      await vi.advanceTimersByTimeAsync(100)
      expect([ctx.state.currentActionMessage, ctx.state.progressValue]).toEqual(['Tải cache: 42% (4.2 MB/10 MB)', 42])

      launcher.host.emit('cache-extract-start', { message: 'Đang giải nén cache.zip...' })
      launcher.host.emit('extract-progress', { current: 3, total: 4 })
      await vi.advanceTimersByTimeAsync(100)
      expect([ctx.state.currentActionMessage, ctx.state.progressValue]).toEqual(['Giải nén cache: 75% (3/4 file)', 75])

      finishSync('Cache đã được tải thành công tại: /games/ORLEK/cache/127.0.0.1.7777')
      await running
      expect(messages).toEqual(['Kiểm tra thành công, đang vào game... @100'])
      expect(launcher.host.listening.size).toBe(0)
    })

    it.each([
      ['answered', () => 'Cache đã đầy đủ và hợp lệ'],
      ['failed', () => Promise.reject('Không thể tải được file cache nào')],
    ])('stops copying the sync progress as soon as the sync has %s', async (_label, sync) => {
      vi.useFakeTimers()
      prepare()
      launcher.host.answer('smart_cache_download', sync)
      let timersAtLaunch = -1
      launcher.host.answer('launch_game_with_omp_launcher', () => {
        timersAtLaunch = vi.getTimerCount()
        return 'ok'
      })
      await runIntegrityCheckAndLaunch(installedGameContext(sampleGameData({ cacheUrl: CACHE_URL })), 'Ann')
      expect([timersAtLaunch, vi.getTimerCount()]).toEqual([0, 0])
    })
  })
})
