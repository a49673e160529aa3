import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useHostChannel } from '../bridge'
import { useGameStore } from '../stores/game'
import { flowFixture, GTA3_IMG, INTEGRITY_URL, SAMP_DLL, sampleManifest, SERVER, type FlowFixture } from '../testing/gameFixtures'
import { handleInstall } from './install'

const TARGET = '/media/data/orlek-sa'
const ARCHIVE = `${TARGET}/game.zip`

beforeEach(() => {
  setActivePinia(createPinia())
  vi.useFakeTimers()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(async () => {
  // The saves the flow started finish before the host goes.
  await useGameStore().saveLocalState()
  useHostChannel(null)
  vi.useRealTimers()
  vi.restoreAllMocks()
})

// Runs the flow through its pause before the extraction.
async function install(fixture: FlowFixture): Promise<void> {
  const run = handleInstall(fixture.ctx)
  await vi.runAllTimersAsync()
  await run
}

function readyToInstall(options: Parameters<typeof flowFixture>[0] = {}): FlowFixture {
  const fixture = flowFixture(options)
  fixture.ctx.game.localState.installedPath = '/media/data'
  return fixture
}

describe('handleInstall, first install from the archive package', () => {
  it('downloads the preset package, extracts it, builds the integrity cache and records the version', async () => {
    const fixture = readyToInstall()
    const { game, state } = fixture.ctx
    await install(fixture)

    expect(fixture.statuses).toEqual(['downloading_zip', 'unzipping', 'installed'])
    expect(fixture.commands()).toEqual([
      { cmd: 'delete_file_if_exists', args: { path: ARCHIVE } },
      {
        cmd: 'download_game_files',
        args: {
          installPath: TARGET,
          baseUrl: `${SERVER}/launcher-pc/packages`,
          filesToDownload: [{ path: 'game.zip', hash: 'bb', size: 20 }],
        },
      },
      { cmd: 'extract_zip', args: { archivePath: ARCHIVE, outputPath: TARGET } },
      { cmd: 'delete_file_if_exists', args: { path: ARCHIVE } },
      {
        cmd: 'create_integrity_cache_after_install',
        args: { installPath: TARGET, gameVersion: '1.2.0', expectedFiles: [GTA3_IMG, SAMP_DLL], graphicsPresetId: 'standard' },
      },
    ])
    expect(fixture.launcher.host.callsOf('plugin:http|fetch')[0].args.url).toMatch(new RegExp(`^${INTEGRITY_URL}\\?t=\\d+$`))
    expect(fixture.launcher.folders.has(TARGET)).toBe(true)
    expect(game.localState).toMatchObject({ installedPath: TARGET, installedVersion: '1.2.0', status: 'installed' })
    expect([state.isUpdating, state.progressValue, state.errorMsg]).toEqual([false, 100, ''])
  })

  it('shows each step in the pill while it runs', async () => {
    const fixture = readyToInstall()
    const { state } = fixture.ctx
    const seen: string[] = []
    fixture.launcher.host.answer('download_game_files', () => {
      seen.push(`${state.currentActionMessage} ${state.isUpdating}`)
      return null
    })
    fixture.launcher.host.answer('extract_zip', () => {
      seen.push(`${state.currentActionMessage} ${state.progressValue}`)
      return null
    })
    fixture.launcher.host.answer('create_integrity_cache_after_install', () => {
      seen.push(`${state.currentActionMessage} ${state.progressValue}`)
      return null
    })
    state.progressValue = 40
    await install(fixture)
    expect(seen).toEqual(['Đang tải Tiêu chuẩn (game.zip)... true', 'Đang giải nén file... 0', 'Đang tạo cache file... 100'])
  })

  it('keeps a folder that already ends with the game id and takes the first package when none matches', async () => {
    const manifest = sampleManifest()
    manifest.game.downloadPackages = manifest.game.downloadPackages!.slice(0, 1)
    const fixture = readyToInstall({ manifest })
    fixture.ctx.game.localState.installedPath = TARGET
    await install(fixture)
    expect(fixture.launcher.host.callsOf('extract_zip')[0].args).toEqual({ archivePath: `${TARGET}/low.zip`, outputPath: TARGET })
    expect(console.warn).toHaveBeenCalled()
  })

  it.each([
    ['no hash', { hash_sha256: undefined }],
    ['no address', { url: '' }],
    ['a size of 0', { size_bytes: 0 }],
    ['a name that leaves the game folder', { name: '../game.zip' }],
    ['a name with a folder', { name: 'sub/game.zip' }],
  ])('refuses a package with %s before downloading anything', async (_, change) => {
    const manifest = sampleManifest()
    Object.assign(manifest.game.downloadPackages![1], change)
    const fixture = readyToInstall({ manifest })
    await install(fixture)
    expect(fixture.ctx.state.errorMsg).toBe('Lỗi khi cài đặt: Cấu hình gói tải về (zip) không đầy đủ (thiếu hash, url hoặc size).')
    expect(fixture.statuses).toEqual(['error'])
    expect(fixture.launcher.host.callsOf('download_game_files')).toEqual([])
    expect(fixture.ctx.state.isUpdating).toBe(false)
  })

  it('ends a failed download in zip_failed with no archive left, so "Thử lại (ZIP)" starts afresh', async () => {
    const fixture = readyToInstall()
    fixture.launcher.host.answer('download_game_files', () => {
      fixture.launcher.files.set(ARCHIVE, 'part of the archive')
      throw 'Hash mismatch: expected bb, got cc'
    })
    await install(fixture)
    expect(fixture.statuses).toEqual(['downloading_zip', 'zip_failed'])
    expect(fixture.launcher.files.has(ARCHIVE)).toBe(false)
    expect(fixture.ctx.state.errorMsg).toBe(
      'Lỗi khi tải/giải nén file game.zip: Hash mismatch: expected bb, got cc. Vui lòng thử lại hoặc kiểm tra kết nối mạng.',
    )
    expect(fixture.ctx.state.isUpdating).toBe(false)
    expect(fixture.ctx.game.localState.installedVersion).toBeNull()
  })

  it.each([
    ['the extraction', 'extract_zip', 'File zip không tồn tại: x', ['downloading_zip', 'unzipping', 'zip_failed']],
    ['the integrity cache', 'create_integrity_cache_after_install', 'disk full', ['downloading_zip', 'unzipping', 'zip_failed']],
  ])('ends a failure of %s in zip_failed with the command text', async (_, cmd, text, statuses) => {
    const fixture = readyToInstall()
    fixture.launcher.host.answer(cmd, () => {
      throw text
    })
    await install(fixture)
    expect(fixture.statuses).toEqual(statuses)
    expect(fixture.ctx.state.errorMsg).toBe(`Lỗi khi tải/giải nén file game.zip: ${text}. Vui lòng thử lại hoặc kiểm tra kết nối mạng.`)
    expect(fixture.launcher.host.callsOf('delete_file_if_exists').at(-1)?.args).toEqual({ path: ARCHIVE })
  })

  it('ends in zip_failed when the integrity data cannot be fetched after the extraction', async () => {
    const fixture = readyToInstall({ integrity: 404 })
    await install(fixture)
    expect(fixture.statuses.at(-1)).toBe('zip_failed')
    expect(fixture.ctx.state.errorMsg).toBe(
      'Lỗi khi tải/giải nén file game.zip: Không thể tải danh sách file từ server.. Vui lòng thử lại hoặc kiểm tra kết nối mạng.',
    )
    expect(fixture.launcher.host.callsOf('create_integrity_cache_after_install')).toEqual([])
  })

  it('goes on when the old archive cannot be removed first', async () => {
    const fixture = readyToInstall()
    let first = true
    fixture.launcher.host.answer('delete_file_if_exists', () => {
      if (first) {
        first = false
        throw 'Resource busy'
      }
      return null
    })
    await install(fixture)
    expect(fixture.statuses.at(-1)).toBe('installed')
  })

  it('reports a game folder that cannot be made as an install failure', async () => {
    const fixture = readyToInstall()
    fixture.launcher.host.answer('plugin:fs|mkdir', () => {
      throw 'Permission denied (os error 13)'
    })
    await install(fixture)
    expect(fixture.ctx.state.errorMsg).toBe('Lỗi khi cài đặt: Permission denied (os error 13)')
    expect(fixture.statuses).toEqual(['error'])
    expect(fixture.commands()).toEqual([])
  })
})

describe('handleInstall, verify and fetch', () => {
  it('fetches the changed files, then the missing ones, each path once, and records no version', async () => {
    const fixture = readyToInstall()
    const { game, state } = fixture.ctx
    game.localState.installedVersion = '1.1.0'
    fixture.launcher.host.answer('smart_verify_game_integrity', () => ({
      mismatched: [SAMP_DLL],
      missing: [GTA3_IMG, SAMP_DLL],
      forbidden: [],
      unknown_details: [],
      is_valid: false,
    }))
    let message = ''
    fixture.launcher.host.answer('download_game_files', () => {
      message = state.currentActionMessage
      return null
    })
    await install(fixture)

    expect(fixture.statuses).toEqual(['verifying', 'repairing', 'installed'])
    expect(message).toBe('Phát hiện 2 file cần sửa. Đang tải...')
    expect(fixture.commands()).toEqual([
      {
        cmd: 'smart_verify_game_integrity',
        args: {
          installPath: TARGET,
          gameVersion: '1.2.0',
          expectedFiles: [GTA3_IMG, SAMP_DLL],
          forbiddenFiles: ['cleo.asi'],
          detectAllUnknownFiles: true,
          graphicsPresetId: 'standard',
        },
      },
      {
        cmd: 'download_game_files',
        args: { installPath: TARGET, baseUrl: `${SERVER}/launcher-pc/files`, filesToDownload: [SAMP_DLL, GTA3_IMG] },
      },
    ])
    expect(game.localState.installedVersion).toBe('1.1.0')
    expect([state.isUpdating, state.progressValue]).toEqual([false, 100])
  })

  it('takes this road without packages and ends installed when nothing differs', async () => {
    const manifest = sampleManifest()
    delete manifest.game.downloadPackages
    const fixture = readyToInstall({ manifest })
    await install(fixture)
    expect(fixture.statuses).toEqual(['verifying', 'installed'])
    expect(fixture.launcher.host.callsOf('download_game_files')).toEqual([])
  })

  it.each<[string, { verify?: string; status?: number }, string]>([
    ['the verification', { verify: 'Không tìm thấy thư mục game' }, 'Lỗi khi cài đặt: Không tìm thấy thư mục game'],
    ['the integrity data', { status: 500 }, 'Lỗi khi cài đặt: Không thể tải danh sách file từ server.'],
  ])('ends a failure of %s in the error status', async (_, failure, text) => {
    const fixture = readyToInstall({ integrity: failure.status })
    fixture.ctx.game.localState.installedVersion = '1.1.0'
    if (failure.verify) {
      fixture.launcher.host.answer('smart_verify_game_integrity', () => {
        throw failure.verify
      })
    }
    await install(fixture)
    expect(fixture.statuses).toEqual(['verifying', 'error'])
    expect(fixture.ctx.state.errorMsg).toBe(text)
    expect(fixture.ctx.state.isUpdating).toBe(false)
  })

  it('refuses without a preset that has integrity data', async () => {
    const manifest = sampleManifest()
    delete manifest.game.graphicsPresets![1].integrityDataUrl
    const fixture = readyToInstall({ manifest })
    fixture.ctx.game.localState.installedVersion = '1.1.0'
    await install(fixture)
    expect(fixture.ctx.state.errorMsg).toBe('Lỗi khi cài đặt: Không có URL kiểm tra tính toàn vẹn cho preset này.')
  })
})

describe('handleInstall, what it needs before it starts', () => {
  // The refusals as the player reads them, written out so that a changed text fails here.
  const INCOMPLETE_CONFIGURATION = 'Lỗi: Cấu hình không đầy đủ để cài đặt.'
  const NO_PRESET_CHOSEN = 'Lỗi: Vui lòng chọn cấu hình đồ họa.'

  it.each([
    ['no game folder', { folder: null }, INCOMPLETE_CONFIGURATION],
    ['no game id', { id: undefined }, INCOMPLETE_CONFIGURATION],
    ['a game id that is a path', { id: '../../etc' }, INCOMPLETE_CONFIGURATION],
    ['a game id with a drive colon', { id: 'C:game' }, INCOMPLETE_CONFIGURATION],
    ['a game id of dots', { id: '..' }, INCOMPLETE_CONFIGURATION],
    ['no published version', { latest: undefined }, INCOMPLETE_CONFIGURATION],
    ['no chosen preset', { preset: 'gone' }, NO_PRESET_CHOSEN],
  ])('refuses with %s and changes nothing else', async (_, change, text) => {
    const manifest = sampleManifest()
    if ('id' in change) manifest.game.id = change.id
    if ('latest' in change) manifest.game.versioning = { latest: change.latest }
    const fixture = readyToInstall({ manifest })
    const { game, state } = fixture.ctx
    if ('folder' in change) game.localState.installedPath = change.folder ?? null
    if ('preset' in change) game.localState.selectedGraphicsPreset = change.preset ?? null
    await install(fixture)
    expect(state.errorMsg).toBe(text)
    expect([state.isUpdating, fixture.statuses, fixture.commands()]).toEqual([false, [], []])
  })

  it('refuses without a manifest', async () => {
    const fixture = readyToInstall({ manifest: null })
    await install(fixture)
    expect(fixture.ctx.state.errorMsg).toBe(INCOMPLETE_CONFIGURATION)
  })
})
