import { describe, expect, it } from 'vitest'
import { mainButtonView, statusDot, statusMessage, type StatusSnapshot } from './mainButton'

const base: StatusSnapshot = {
  isLoaded: true,
  isGameRunning: false,
  status: 'not_installed',
  isPatchAvailable: false,
  installedVersion: null,
  presetName: null,
}
const at = (change: Partial<StatusSnapshot>): StatusSnapshot => ({ ...base, ...change })

describe('main button', () => {
  it.each<[string, Partial<StatusSnapshot>, string, boolean, string, string, string]>([
    ['not loaded', { isLoaded: false, status: 'installed' }, 'Đang tải...', false, 'none', 'play', 'grey'],
    ['game running', { isGameRunning: true, status: 'installed' }, 'Game đang chạy', false, 'none', 'play', 'grey'],
    ['downloading_zip', { status: 'downloading_zip' }, 'Đang xử lý...', false, 'none', 'install', 'grey'],
    ['verifying', { status: 'verifying' }, 'Đang xử lý...', false, 'none', 'install', 'grey'],
    ['zip_failed', { status: 'zip_failed' }, 'Thử lại (ZIP)', true, 'retryInstall', 'install', 'blue'],
    ['single_failed', { status: 'single_failed' }, 'Sửa mod', true, 'openMods', 'repair', 'green'],
    ['repair_needed', { status: 'repair_needed', isPatchAvailable: true }, 'Sửa mod', true, 'openMods', 'repair', 'green'],
    ['installed, newer published', { status: 'installed', isPatchAvailable: true }, 'Cập nhật', true, 'update', 'update', 'purple'],
    ['error, newer published', { status: 'error', isPatchAvailable: true }, 'Cập nhật', true, 'update', 'repair', 'purple'],
    ['installed', { status: 'installed' }, 'Vào game', true, 'play', 'play', 'amber'],
    ['error', { status: 'error' }, 'Thử lại', true, 'resume', 'repair', 'red'],
    ['not_installed', { status: 'not_installed' }, 'Cài đặt game', true, 'install', 'install', 'amber'],
    ['an unknown status', { status: 'paused' }, 'Cài đặt game', true, 'install', 'install', 'amber'],
    ['an empty status', { status: '' }, 'Cài đặt game', true, 'install', 'install', 'amber'],
  ])('%s', (_label, change, label, enabled, action, icon, colour) => {
    expect(mainButtonView(at(change))).toMatchObject({ label, enabled, action, icon, colour })
  })

  it('covers the content with a spinner only while a flow works on the folder', () => {
    expect(mainButtonView(at({ status: 'unzipping' })).busy).toBe(true)
    expect(mainButtonView(at({ isLoaded: false })).busy).toBe(false)
  })
})

describe('status line and dot', () => {
  it.each<[Partial<StatusSnapshot>, string, string, boolean]>([
    [{ isLoaded: false }, 'Đang tải thông tin game...', 'grey', false],
    [{ isGameRunning: true, status: 'installed' }, 'Game đang chạy...', 'green', true],
    [{ status: 'installed', installedVersion: '1.0.0', presetName: 'Cao' }, 'Game đã cài đặt (v1.0.0) (Cao)', 'green', true],
    [{ status: 'installed', installedVersion: '1.0.0' }, 'Game đã cài đặt (v1.0.0)', 'green', true],
    [{ status: 'installed', presetName: 'Cao' }, 'Game đã cài đặt (Cao)', 'green', true],
    [{ status: 'installed', installedVersion: '1.0.0', isPatchAvailable: true }, 'Game đã cài đặt (v1.0.0)', 'purple', true],
    [{ status: 'not_installed' }, 'Game chưa được cài đặt', 'grey', false],
    [{ status: 'downloading_zip', presetName: 'Thấp' }, 'Đang tải file ZIP... - Thấp', 'blue', true],
    [{ status: 'downloading_zip' }, 'Đang tải file ZIP...', 'blue', true],
    [{ status: 'downloading_single' }, 'Đang tải file lẻ...', 'emerald', true],
    [{ status: 'unzipping' }, 'Đang giải nén...', 'yellow', true],
    [{ status: 'verifying' }, 'Đang kiểm tra tính toàn vẹn...', 'yellow', true],
    [{ status: 'repairing' }, 'Đang sửa lỗi...', 'emerald', true],
    [{ status: 'repair_needed' }, 'Cần sửa lỗi file', 'grey', false],
    [{ status: 'zip_failed' }, 'Tải ZIP thất bại', 'red', false],
    [{ status: 'single_failed' }, 'Tải file lẻ thất bại', 'red', false],
    [{ status: 'error' }, 'Có lỗi xảy ra', 'red', false],
    [{ status: 'paused' }, 'Trạng thái không xác định', 'grey', false],
  ])('%o reads "%s"', (change, text, colour, pulsing) => {
    expect(statusMessage(at(change))).toBe(text)
    expect(statusDot(at(change))).toEqual({ colour, pulsing })
  })
})
