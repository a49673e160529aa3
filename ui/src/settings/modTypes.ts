// Answers of the mod commands as the settings panel reads them.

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

export interface ModVerificationDetails {
  expected_hash?: string
  actual_hash?: string | null
  file_size?: number | null
  file_name?: string | null
  // Older answers spelled the name in camel case.
  fileName?: string | null
}

// One whitelist entry's verdict.
export interface ModVerificationItem {
  mod_id: string
  status: 'valid' | 'missing' | 'corrupted' | string
  message?: string
  details?: ModVerificationDetails | null
  file_name?: string | null
}

// The answer of `verify_mod_integrity`.
export interface ModVerificationResult {
  results: ModVerificationItem[]
  summary?: { total: number; valid: number; missing: number; corrupted: number }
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
