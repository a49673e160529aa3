// Where a new installation goes: which of the listed volumes the install dialog picks by itself, how
// much room a graphics preset needs, and the folder it suggests. Pure functions of the drive list.
import type { DriveInfo } from '../backend/types'
import type { GameData, GraphicsPreset } from '../documents/types'

// What a drive must keep free beyond the preset's own need.
export const SPACE_RESERVE_BYTES = 2 * 1024 ** 3

// The folder name used when the game data names no usable game id.
export const FALLBACK_GAME_ID = 'ORLEK'

// A volume counts as solid-state when it says so, or when its label gives it away.
export function isSolidStateDrive(drive: DriveInfo): boolean {
  if (drive.is_ssd) return true
  const label = (drive.label ?? '').toLowerCase()
  return label.includes('ssd') || label.includes('nvme')
}

// The drive with the most free space, among the solid-state ones when there are any. Equal free space
// keeps the list's order, so the earlier drive wins.
export function chooseDrive(drives: readonly DriveInfo[]): DriveInfo | null {
  const solid = drives.filter(isSolidStateDrive)
  const candidates = solid.length > 0 ? solid : drives
  let best: DriveInfo | null = null
  for (const drive of candidates) if (best === null || drive.space > best.space) best = drive
  return best
}

// The bytes a preset needs on disk: its install size, else twice its download size, else nothing.
export function requiredDiskForPreset(preset: GraphicsPreset): number {
  const install = Number(preset.installSizeBytes)
  if (install > 0) return install
  const download = Number(preset.downloadSize)
  if (download > 0) return Math.round(download * 2)
  return 0
}

// Whether a preset fits on a drive with `freeBytes` free (unknown free space counts as none).
export function canInstallOnDrive(preset: GraphicsPreset, freeBytes: number | null | undefined): boolean {
  return (freeBytes ?? 0) >= requiredDiskForPreset(preset) + SPACE_RESERVE_BYTES
}

// How many bytes the drive lacks for the preset (0 when it fits).
export function missingSpaceForPreset(preset: GraphicsPreset, freeBytes: number | null | undefined): number {
  return Math.max(0, requiredDiskForPreset(preset) + SPACE_RESERVE_BYTES - (freeBytes ?? 0))
}

// A game id that can be a folder name of its own: not blank, no separator or drive colon, not "." or "..".
export function isPlainFolderName(name: unknown): name is string {
  if (typeof name !== 'string' || name.trim() === '') return false
  if (/[/\\:]/.test(name)) return false
  return name !== '.' && name !== '..'
}

// The game data's id when it is usable as a folder name, else none.
export function gameFolderId(gameData: GameData | null | undefined): string | null {
  const id = gameData?.id
  return isPlainFolderName(id) ? id : null
}

function isPathPrefix(prefix: string, path: string): boolean {
  if (prefix === '/') return path.startsWith('/')
  const bare = prefix.replace(/\/+$/, '')
  return path === bare || path.startsWith(`${bare}/`)
}

// The listed mount path through which the home folder is reached: the longest one it lies under.
export function driveHoldingHome(drives: readonly DriveInfo[], homeFolder: string | null): DriveInfo | null {
  if (!homeFolder) return null
  let holder: DriveInfo | null = null
  for (const drive of drives) {
    if (isPathPrefix(drive.letter, homeFolder) && (holder === null || drive.letter.length > holder.letter.length)) {
      holder = drive
    }
  }
  return holder
}

// The folder under which the dialog suggests the game folder: the home folder on the volume that holds
// it (a user cannot write at its root), else the mount path itself. The caller joins the game id on.
export function installBaseFolder(drive: DriveInfo, drives: readonly DriveInfo[], homeFolder: string | null): string {
  const holder = driveHoldingHome(drives, homeFolder)
  return holder !== null && holder.letter === drive.letter && homeFolder ? homeFolder : drive.letter
}
