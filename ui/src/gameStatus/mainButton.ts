// What the main view shows of the game's status: the main button (label, whether it can be pressed,
// what a press does, its icon and colour), the status line and its dot. Pure functions of one snapshot,
// first matching rule wins.
import { isProcessingStatus } from '../flows/flowState'

export interface StatusSnapshot {
  isLoaded: boolean
  isGameRunning: boolean
  status: string
  isPatchAvailable: boolean
  installedVersion: string | null
  // The chosen graphics preset's name, when the preset is known.
  presetName: string | null
}

// What a press of the main button starts.
export type MainAction = 'none' | 'install' | 'retryInstall' | 'openMods' | 'update' | 'play' | 'resume'
export type ButtonIcon = 'install' | 'repair' | 'update' | 'play'
export type StatusColour = 'grey' | 'blue' | 'green' | 'emerald' | 'yellow' | 'red' | 'purple' | 'amber'

export interface MainButtonView {
  label: string
  enabled: boolean
  // A spinner covers the content while a flow works on the game folder.
  busy: boolean
  action: MainAction
  icon: ButtonIcon
  colour: StatusColour
}

function buttonIcon(s: StatusSnapshot): ButtonIcon {
  if (s.status === 'not_installed' || s.status === 'zip_failed') return 'install'
  if (s.status === 'repair_needed' || s.status === 'single_failed' || s.status === 'error') return 'repair'
  if (s.isPatchAvailable) return 'update'
  if (s.status === 'installed') return 'play'
  return 'install'
}

// The colour follows what the button offers; grey while it cannot be pressed.
const ACTION_COLOUR: Record<MainAction, StatusColour> = {
  none: 'grey',
  install: 'amber',
  retryInstall: 'blue',
  openMods: 'green',
  update: 'purple',
  play: 'amber',
  resume: 'red',
}

function labelAndAction(s: StatusSnapshot): Pick<MainButtonView, 'label' | 'enabled' | 'busy' | 'action'> {
  if (!s.isLoaded) return { label: 'Đang tải...', enabled: false, busy: false, action: 'none' }
  if (s.isGameRunning) return { label: 'Game đang chạy', enabled: false, busy: false, action: 'none' }
  if (isProcessingStatus(s.status)) return { label: 'Đang xử lý...', enabled: false, busy: true, action: 'none' }
  if (s.status === 'zip_failed') return { label: 'Thử lại (ZIP)', enabled: true, busy: false, action: 'retryInstall' }
  if (s.status === 'single_failed' || s.status === 'repair_needed') {
    return { label: 'Sửa mod', enabled: true, busy: false, action: 'openMods' }
  }
  if (s.isPatchAvailable) return { label: 'Cập nhật', enabled: true, busy: false, action: 'update' }
  if (s.status === 'installed') return { label: 'Vào game', enabled: true, busy: false, action: 'play' }
  if (s.status === 'error') return { label: 'Thử lại', enabled: true, busy: false, action: 'resume' }
  return { label: 'Cài đặt game', enabled: true, busy: false, action: 'install' }
}

export function mainButtonView(s: StatusSnapshot): MainButtonView {
  const row = labelAndAction(s)
  return { ...row, icon: buttonIcon(s), colour: ACTION_COLOUR[row.action] }
}

const STATUS_TEXT: Record<string, string> = {
  not_installed: 'Game chưa được cài đặt',
  downloading_single: 'Đang tải file lẻ...',
  unzipping: 'Đang giải nén...',
  verifying: 'Đang kiểm tra tính toàn vẹn...',
  repairing: 'Đang sửa lỗi...',
  repair_needed: 'Cần sửa lỗi file',
  zip_failed: 'Tải ZIP thất bại',
  single_failed: 'Tải file lẻ thất bại',
  error: 'Có lỗi xảy ra',
}

// The status line. An installed game without a recorded version (added as an existing folder) shows
// no "(v…)".
export function statusMessage(s: StatusSnapshot): string {
  if (!s.isLoaded) return 'Đang tải thông tin game...'
  if (s.isGameRunning) return 'Game đang chạy...'
  if (s.status === 'installed') {
    const version = s.installedVersion ? ` (v${s.installedVersion})` : ''
    const preset = s.presetName ? ` (${s.presetName})` : ''
    return `Game đã cài đặt${version}${preset}`
  }
  if (s.status === 'downloading_zip') return `Đang tải file ZIP...${s.presetName ? ` - ${s.presetName}` : ''}`
  return STATUS_TEXT[s.status] ?? 'Trạng thái không xác định'
}

export interface StatusDot {
  colour: StatusColour
  pulsing: boolean
}

export function statusDot(s: StatusSnapshot): StatusDot {
  if (s.isPatchAvailable) return { colour: 'purple', pulsing: true }
  switch (s.status) {
    case 'installed':
      return { colour: 'green', pulsing: true }
    case 'downloading_zip':
      return { colour: 'blue', pulsing: true }
    case 'downloading_single':
    case 'repairing':
      return { colour: 'emerald', pulsing: true }
    case 'unzipping':
    case 'verifying':
      return { colour: 'yellow', pulsing: true }
    case 'error':
    case 'zip_failed':
    case 'single_failed':
      return { colour: 'red', pulsing: false }
    default:
      return { colour: 'grey', pulsing: false }
  }
}
