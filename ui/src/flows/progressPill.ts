// What the progress pill shows of the running flow or cache step, as a pure function of one snapshot:
// the text, the bar's fill and colour, the icon, the speed line and the line naming the kind of work.
import { formatBytes } from '../format'

export interface ProgressPillInput {
  status: string
  currentActionMessage: string
  progressValue: number
  downloadSpeed: number
  remainingTime: string
  cacheDownloading: boolean
  cacheExtracting: boolean
  cacheProgressText: string
  cacheProgressValue: number
}

export type PillColour = 'orange' | 'blue' | 'green' | 'yellow' | 'accent'
export type PillIcon = 'cache-download' | 'cache-extract' | 'package-download' | 'unzip' | null

export interface ProgressPillView {
  text: string
  // 0 to 100.
  barValue: number
  colour: PillColour
  icon: PillIcon
  // The speed line: shown while a download of game files has a measured speed.
  speed: { rate: string; remaining: string } | null
  actionLine: string
}

function percentage(value: number): number {
  return Math.min(100, Math.max(0, Number(value) || 0))
}

function colourOf(input: ProgressPillInput, cacheActive: boolean): PillColour {
  const message = input.currentActionMessage
  if (cacheActive || message.includes('cache') || message.includes('Cache')) return 'orange'
  switch (input.status) {
    case 'downloading_zip':
      return 'blue'
    case 'downloading_single':
    case 'repairing':
      return 'green'
    case 'unzipping':
    case 'verifying':
      return 'yellow'
    default:
      // The resume flow keeps the status it started from; its bar takes the launcher's accent.
      return 'accent'
  }
}

function iconOf(input: ProgressPillInput): PillIcon {
  if (input.cacheExtracting) return 'cache-extract'
  if (input.cacheDownloading) return 'cache-download'
  if (input.status === 'downloading_zip') return 'package-download'
  if (input.status === 'unzipping') return 'unzip'
  return null
}

function actionLineOf(input: ProgressPillInput): string {
  if (input.cacheExtracting) return '📂 Giải nén cache cho server'
  if (input.cacheDownloading) return '🚀 Tải cache nhanh cho server'
  switch (input.status) {
    case 'downloading_zip':
      return '📦 Cài đặt lần đầu'
    case 'downloading_single':
    case 'repairing':
      return '🔧 Sửa lỗi/Cập nhật (File lẻ)'
    case 'unzipping':
      return '📂 Giải nén game'
    case 'verifying':
      return '✅ Kiểm tra tính toàn vẹn'
    default:
      return ''
  }
}

export function progressPillView(input: ProgressPillInput): ProgressPillView {
  const cacheActive = input.cacheDownloading || input.cacheExtracting
  return {
    text: cacheActive ? input.cacheProgressText : `${input.currentActionMessage} - ${Math.round(Number(input.progressValue) || 0)}%`,
    barValue: percentage(cacheActive ? input.cacheProgressValue : input.progressValue),
    colour: colourOf(input, cacheActive),
    icon: iconOf(input),
    speed: input.downloadSpeed > 0 && !cacheActive ? { rate: `${formatBytes(input.downloadSpeed)}/s`, remaining: input.remainingTime } : null,
    actionLine: actionLineOf(input),
  }
}
