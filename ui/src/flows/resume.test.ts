import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useHostChannel } from '../bridge'
import { useGameStore } from '../stores/game'
import { defaultLocalGameState } from '../stores/localGameState'
import { flowFixture, GTA3_IMG, SAMP_DLL, SERVER, type FlowFixture } from '../testing/gameFixtures'
import { handleResumeDownload } from './resume'

const FOLDER = '/home/player/orlek-sa'
// The refusal as the player reads it, written out so that a changed text fails here.
const MISSING_RESUME_INFORMATION = 'Lỗi: Thiếu thông tin để tiếp tục tải. Vui lòng cài lại từ đầu.'

beforeEach(() => {
  setActivePinia(createPinia())
})

afterEach(async () => {
  // The saves the flow started finish before the host goes.
  await useGameStore().saveLocalState()
  useHostChannel(null)
  vi.restoreAllMocks()
})

function afterFailedInstall(options: Parameters<typeof flowFixture>[0] = {}): FlowFixture {
  const fixture = flowFixture(options)
  Object.assign(fixture.ctx.game.localState, { installedPath: FOLDER, status: 'error', installedVersion: null })
  return fixture
}

describe('handleResumeDownload', () => {
  it('fetches what is missing, rebuilds the integrity cache and records the published version', async () => {
    const fixture = afterFailedInstall()
    const { game, state } = fixture.ctx
    const seen: string[] = []
    fixture.launcher.host.answer('smart_verify_game_integrity', () => {
      seen.push(`${state.currentActionMessage} ${game.localState.status} ${state.isUpdating}`)
      return { mismatched: [GTA3_IMG], missing: [SAMP_DLL, GTA3_IMG], forbidden: [], unknown_details: [], is_valid: false }
    })
    fixture.launcher.host.answer('download_game_files', () => {
      seen.push(state.currentActionMessage)
      return null
    })
    fixture.launcher.host.answer('create_integrity_cache_after_install', () => {
      seen.push(state.currentActionMessage)
      return null
    })
    await handleResumeDownload(fixture.ctx)

    expect(seen).toEqual(['Đang kiểm tra các file đã tải... error true', 'Chuẩn bị tải tiếp 2 file...', 'Đang hoàn tất cài đặt...'])
    expect(fixture.commands()).toEqual([
      {
        cmd: 'smart_verify_game_integrity',
        args: {
          installPath: FOLDER,
          gameVersion: '1.2.0',
          expectedFiles: [GTA3_IMG, SAMP_DLL],
          forbiddenFiles: ['cleo.asi'],
          detectAllUnknownFiles: true,
        },
      },
      {
        cmd: 'download_game_files',
        args: { installPath: FOLDER, baseUrl: `${SERVER}/launcher-pc/files`, filesToDownload: [GTA3_IMG, SAMP_DLL] },
      },
      {
        cmd: 'create_integrity_cache_after_install',
        args: { installPath: FOLDER, gameVersion: '1.2.0', expectedFiles: [GTA3_IMG, SAMP_DLL], graphicsPresetId: 'standard' },
      },
    ])
    // The stored status stays as it was until the flow ends.
    expect(fixture.statuses).toEqual(['installed'])
    expect(game.localState).toMatchObject({ installedVersion: '1.2.0', status: 'installed' })
    expect([state.isUpdating, state.progressValue, state.errorMsg]).toEqual([false, 100, ''])
  })

  it('still rebuilds the integrity cache and records the version when nothing is missing', async () => {
    const fixture = afterFailedInstall()
    let message = ''
    fixture.launcher.host.answer('create_integrity_cache_after_install', () => {
      message = fixture.ctx.state.currentActionMessage
      return null
    })
    await handleResumeDownload(fixture.ctx)
    expect(message).toBe('Tất cả file đã có. Đang hoàn tất...')
    expect(fixture.launcher.host.callsOf('download_game_files')).toEqual([])
    expect(fixture.ctx.game.localState).toMatchObject({ installedVersion: '1.2.0', status: 'installed' })
  })

  it.each([
    ['the integrity data', 'status', 'Lỗi khi tiếp tục tải: Không thể tải dữ liệu kiểm tra từ server.'],
    ['the download', 'download_game_files', 'Lỗi khi tiếp tục tải: Download bị timeout. Vui lòng thử lại.'],
    ['the integrity cache', 'create_integrity_cache_after_install', 'Lỗi khi tiếp tục tải: Download bị timeout. Vui lòng thử lại.'],
  ])('ends a failure of %s in the error status with its text', async (_, where, text) => {
    const fixture = afterFailedInstall({ integrity: where === 'status' ? 503 : undefined })
    fixture.launcher.host.answer('smart_verify_game_integrity', () => ({
      mismatched: [],
      missing: [SAMP_DLL],
      forbidden: [],
      unknown_details: [],
      is_valid: false,
    }))
    if (where !== 'status') {
      fixture.launcher.host.answer(where, () => {
        throw 'Download bị timeout. Vui lòng thử lại.'
      })
    }
    await handleResumeDownload(fixture.ctx)
    expect(fixture.ctx.state.errorMsg).toBe(text)
    expect(fixture.statuses).toEqual(['error'])
    expect(fixture.ctx.state.isUpdating).toBe(false)
    expect(fixture.ctx.game.localState.installedVersion).toBeNull()
  })

  it('starts over when no game folder is recorded', async () => {
    const fixture = afterFailedInstall()
    fixture.ctx.game.localState.installedPath = null
    await handleResumeDownload(fixture.ctx)
    expect(fixture.ctx.state.errorMsg).toBe(MISSING_RESUME_INFORMATION)
    expect(fixture.ctx.game.localState).toEqual(defaultLocalGameState())
    expect(fixture.commands()).toEqual([])
  })

  it('keeps the recorded game when the manifest has not been read', async () => {
    const fixture = afterFailedInstall({ manifest: null })
    Object.assign(fixture.ctx.game.localState, { installedVersion: '1.1.0', selectedGraphicsPreset: 'standard' })
    await handleResumeDownload(fixture.ctx)
    expect(fixture.ctx.state.errorMsg).toBe(MISSING_RESUME_INFORMATION)
    expect(fixture.ctx.game.localState).toMatchObject({ installedPath: FOLDER, installedVersion: '1.1.0', status: 'error' })
  })

  it('reports a game folder that cannot be made instead of ending silently', async () => {
    const fixture = afterFailedInstall()
    fixture.launcher.host.answer('plugin:fs|mkdir', () => {
      throw 'Read-only file system (os error 30)'
    })
    await handleResumeDownload(fixture.ctx)
    expect(fixture.ctx.state.errorMsg).toBe('Lỗi khi tiếp tục tải: Read-only file system (os error 30)')
    expect([fixture.ctx.state.isUpdating, fixture.statuses, fixture.commands()]).toEqual([false, ['error'], []])
  })
})
