// The game's local state as `local-game-state.json` holds it.

export type GameStatus =
  | 'not_installed'
  | 'downloading_zip'
  | 'downloading_single'
  | 'unzipping'
  | 'verifying'
  | 'repairing'
  | 'installed'
  | 'repair_needed'
  | 'zip_failed'
  | 'single_failed'
  | 'error'

export interface LocalGameState {
  installedVersion: string | null
  installedPath: string | null
  sampCachePath: string | null
  selectedPackageId: string | null
  selectedGraphicsPreset: string | null
  // A value the file holds is taken as it is, so the status may be one this build does not name.
  status: GameStatus | string
  // Keys the file held that the interface does not know are carried along and written back.
  [otherKey: string]: unknown
}

// A fresh copy of the defaults, keys in the order the file is written.
export function defaultLocalGameState(): LocalGameState {
  return {
    installedVersion: null,
    installedPath: null,
    sampCachePath: null,
    selectedPackageId: null,
    selectedGraphicsPreset: null,
    status: 'not_installed',
  }
}

// The defaults overlaid with the keys of a parsed file. Throws when the file's JSON is not an object,
// so an array or a text is never spread into numbered keys that would be written back for ever.
export function overlayLocalGameState(parsed: unknown): LocalGameState {
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
    throw new TypeError('the state file does not hold a JSON object')
  }
  return { ...defaultLocalGameState(), ...(parsed as Record<string, unknown>) }
}

// The statuses during which a flow works on the game folder.
export const BUSY_STATUSES: readonly string[] = ['downloading_zip', 'downloading_single', 'unzipping', 'verifying', 'repairing']
