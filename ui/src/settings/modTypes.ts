// Answers of the mod commands as the settings panel reads them.
import type { ModVerificationItem } from '../backend/types'

// One file of a catalog mod.
export interface ModFileInfo {
  path: string
  hash: string
  file_type?: string | null
  size?: number | null
}

// One mod of the server catalog.
export interface ServerModCatalogItem {
  name: string
  version: string
  files: ModFileInfo[]
}

// The answer of `load_server_catalog`: mods by id, in the order the answer lists them.
export interface ServerModCatalog {
  version: string
  base_url?: string | null
  mods: Record<string, ServerModCatalogItem>
}

// One mod file that the local scan found on disk.
export interface InstalledModInfo {
  mod_id: string
  catalog_id?: string | null
  file_name: string
  file_path: string
  file_size?: number
  file_hash: string
  mod_type?: string
  status: string
  installed_at?: string
  last_verified?: string
  source?: string
  metadata?: unknown
}

// The answer of `scan_local_mods`, as far as the panel reads it.
export interface LocalModInventory {
  version?: string
  last_scan?: string
  game_path?: string
  installed_mods: InstalledModInfo[]
}

// A verdict of `verify_mod_integrity` as the panel reads it: besides the answer's own shape, a file
// name given in camel case in the details, or on the item itself, is taken too.
export type ModVerificationItemAsRead = Pick<ModVerificationItem, 'mod_id' | 'status'> & {
  details?: (Partial<ModVerificationItem['details']> & { fileName?: string | null }) | null
  file_name?: string | null
}

export interface ModVerificationAnswerAsRead {
  results?: readonly ModVerificationItemAsRead[] | null
}

// The answer of `uninstall_mod` and `force_uninstall_mod`.
export interface ModUninstallResult {
  success: boolean
  message: string
  error: string | null
}

// The answer of `scan_and_clean_whitelist`.
export interface WhitelistScanReport {
  success: boolean
  removed_count?: number
  original_count?: number
  current_count?: number
  suspicious_mods?: string[]
  message?: string
}

// The answer of `download_mod_file`.
export interface ModDownloadReport {
  success: boolean
  file_path: string
  file_size: number
  file_hash: string
  message: string
  security_warning?: boolean
}
