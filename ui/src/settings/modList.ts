// The mods tab's list: the server catalog's mods set against what the local scan found and what the
// mod verification reported, and the texts each row shows. Pure functions, rebuilt whenever one of
// their inputs changes.
import type { InstalledModInfo, ModFileInfo, ModVerificationAnswerAsRead, ServerModCatalog, ServerModCatalogItem } from './modTypes'

// What the mod verification reported per mod: file names that are missing or changed.
export interface ModIntegrityIssues {
  missing: string[]
  corrupted: string[]
}
export type ModIntegrityMap = Record<string, ModIntegrityIssues>

export type InstallationStatus = 'fully_installed' | 'partially_installed' | 'not_installed'

export interface ModFileStatus extends ModFileInfo {
  exists: boolean
  localMod: InstalledModInfo | null
}

// One row of the list: a catalog mod with how much of it is on disk and intact.
export interface UnifiedModEntry extends ServerModCatalogItem {
  id: string
  fileStatuses: ModFileStatus[]
  totalFiles: number
  existingFiles: number
  missingCount: number
  corruptedCount: number
  installationStatus: InstallationStatus
}

export interface AvailableMod extends ServerModCatalogItem {
  id: string
}

// The catalog's mods in the order its answer lists them.
export function availableModsOf(catalog: ServerModCatalog | null | undefined): AvailableMod[] {
  if (!catalog?.mods) return []
  return Object.entries(catalog.mods).map(([id, item]) => ({ ...item, id }))
}

// The installed mod record that makes a catalog file present: its file name or its path equals the
// catalog file's path.
function localModFor(file: ModFileInfo, installedMods: readonly InstalledModInfo[]): InstalledModInfo | null {
  return installedMods.find((mod) => mod.file_name === file.path || mod.file_path === file.path) ?? null
}

function issuesOf(map: ModIntegrityMap, modId: string): ModIntegrityIssues {
  return map[modId] ?? { missing: [], corrupted: [] }
}

export function getUnifiedModsList(
  catalog: ServerModCatalog | null | undefined,
  installedMods: readonly InstalledModInfo[],
  integrityMap: ModIntegrityMap,
): UnifiedModEntry[] {
  return availableModsOf(catalog).map((mod) => {
    const files = mod.files ?? []
    const fileStatuses = files.map((file) => {
      const localMod = localModFor(file, installedMods)
      return { ...file, exists: localMod !== null, localMod }
    })
    const existingFiles = fileStatuses.filter((file) => file.exists).length
    const issues = issuesOf(integrityMap, mod.id)
    let installationStatus: InstallationStatus = 'not_installed'
    if (files.length > 0 && existingFiles === files.length) installationStatus = 'fully_installed'
    else if (existingFiles > 0) installationStatus = 'partially_installed'
    return {
      ...mod,
      files,
      fileStatuses,
      totalFiles: files.length,
      existingFiles,
      missingCount: issues.missing.length + (files.length - existingFiles),
      corruptedCount: issues.corrupted.length,
      installationStatus,
    }
  })
}

// The verification's results per mod. A result's name is that of its details, else its own; results
// that are neither missing nor corrupted are not entered.
export function buildModIntegrityMap(result: ModVerificationAnswerAsRead): ModIntegrityMap {
  const map: ModIntegrityMap = {}
  for (const item of result?.results ?? []) {
    if (item.status !== 'missing' && item.status !== 'corrupted') continue
    const name = item.details?.file_name || item.details?.fileName || item.file_name || ''
    if (!name) continue
    const issues = (map[item.mod_id] ??= { missing: [], corrupted: [] })
    issues[item.status].push(name)
  }
  return map
}

// Whether the installed mods are complete and clean: every catalog mod has none of its files on disk,
// or all of them with nothing reported missing or changed. An empty catalog qualifies.
export function isModSetStable(
  catalog: ServerModCatalog | null | undefined,
  installedMods: readonly InstalledModInfo[],
  integrityMap: ModIntegrityMap,
): boolean {
  return availableModsOf(catalog).every((mod) => {
    const files = mod.files ?? []
    const present = files.filter((file) => localModFor(file, installedMods) !== null).length
    if (present === 0) return true
    const issues = issuesOf(integrityMap, mod.id)
    return present === files.length && issues.missing.length === 0 && issues.corrupted.length === 0
  })
}

export type BadgeTone = 'red' | 'amber' | 'green' | 'grey'

export interface ModBadge {
  text: string
  tone: BadgeTone
}

export function modStatusBadge(entry: UnifiedModEntry): ModBadge {
  if (entry.corruptedCount > 0) return { text: `Hỏng ${entry.corruptedCount} file`, tone: 'red' }
  if (entry.missingCount > 0) return { text: `Thiếu ${entry.missingCount} file`, tone: 'amber' }
  if (entry.installationStatus === 'fully_installed') return { text: 'Đã cài đầy đủ', tone: 'green' }
  return { text: 'Chưa cài', tone: 'grey' }
}

// A fully installed mod is offered for removal (also with changed files); any other for download.
export function modRowAction(entry: UnifiedModEntry): 'remove' | 'download' {
  return entry.installationStatus === 'fully_installed' ? 'remove' : 'download'
}

const FILE_TYPE_LABELS: Record<string, string> = {
  asi_plugin: 'ASI Plugin',
  cleo_script: 'CLEO Script',
  dll_plugin: 'DLL Plugin',
  config_file: 'Config',
  texture_file: 'Texture',
  vehicle_model: 'Vehicle Model',
  audio_file: 'Audio',
  sound_file: 'Sound',
}

// A known kind by its label; any other with its first "_" as a blank and each word capitalised.
export function fileTypeLabel(fileType: string | null | undefined): string {
  if (!fileType) return 'Unknown'
  const type = fileType.toLowerCase()
  const known = FILE_TYPE_LABELS[type]
  if (known) return known
  return type
    .replace('_', ' ')
    .split(' ')
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(' ')
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB'] as const

// A size in the largest unit (factor 1024) in which it is at least 1, to one decimal with a trailing
// zero dropped: 1,536 bytes read "1.5 KB", 2,097,152 read "2 MB".
export function formatFileSize(bytes: number): string {
  if (!(bytes > 0)) return '0 B'
  let unit = 0
  while (unit < SIZE_UNITS.length - 1 && bytes >= 1024 ** (unit + 1)) unit++
  return `${Math.round((bytes / 1024 ** unit) * 10) / 10} ${SIZE_UNITS[unit]}`
}

// The extension of a path's last name, without the dot; empty when it has none.
function extensionOf(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? ''
  const dot = name.lastIndexOf('.')
  return dot > 0 ? name.slice(dot + 1) : ''
}

function sizePart(file: ModFileInfo): string {
  if (typeof file.size === 'number' && file.size > 0) return ` (${formatFileSize(file.size)})`
  const extension = extensionOf(file.path)
  return extension ? ` (.${extension.toUpperCase()})` : ''
}

// The row's description: each file's kind, path and size (or extension), joined by ", ".
export function describeModFiles(files: readonly ModFileInfo[] | null | undefined): string {
  if (!files || files.length === 0) return 'Mod game'
  return files.map((file) => `${fileTypeLabel(file.file_type)}: ${file.path}${sizePart(file)}`).join(', ')
}
