// Answers of the backend's commands and payloads of its events, as the interface reads them.

// One expected game file; also the element of the integrity data's `allowedFiles`.
export interface IntegrityFile {
  path: string
  hash: string
  size: number
  critical?: boolean | null
}

// One stray file that verification found.
export interface UnknownFileDetail {
  path: string
  size_bytes: number
  // The size in megabytes with two decimals and its unit, as "1.50 MB".
  size_mb: string
  sha256: string
}

// The answer of `smart_verify_game_integrity`.
export interface VerificationResult {
  mismatched: IntegrityFile[]
  missing: IntegrityFile[]
  forbidden: string[]
  unknown_details: UnknownFileDetail[]
  is_valid: boolean
}

// The answer of `get_omp_online_players`.
export interface ServerInfo {
  online: number
  max_players: number
}

// One mount path of a volume, from `get_drives_info`.
export interface DriveInfo {
  letter: string
  space: number
  total: number
  is_ssd: boolean
  label: string
}

// "download-progress"
export interface ProgressPayload {
  percentage: number
  files_done: number
  total_files: number
  bytes_done: number
  total_bytes: number
  current_file: string
}

// "download-finished"
export interface DownloadFinishedPayload {
  error?: string | null
}

// "extract-progress", heard in the first install and in the cache download.
export interface ExtractProgressPayload {
  current: number
  total: number
}

// One item of `verify_mod_integrity`'s answer.
export interface ModVerificationItem {
  mod_id: string
  status: 'valid' | 'missing' | 'corrupted' | string
  message: string
  details: {
    expected_hash: string
    actual_hash: string | null
    file_size: number | null
    file_name: string
  }
}

// The answer of `verify_mod_integrity`.
export interface ModVerificationResult {
  results: ModVerificationItem[]
  summary: { total: number; valid: number; missing: number; corrupted: number }
}

// The answer of `repair_mod_integrity`: the targets fetched again, and "target -> error" for each failure.
export interface ModRepairReport {
  repaired: string[]
  errors: string[]
}

// "cache-check-start"
export interface CacheCheckStartPayload {
  total_files: number
  message: string
}

// "cache-sync-progress": `downloaded` and `total` count files.
export interface CacheSyncProgressPayload {
  progress: number
  current_file: string
  downloaded: number
  total: number
}

// "cache-sync-complete"
export interface CacheSyncCompletePayload {
  success: boolean
  downloaded: number
  total: number
}

// "cache-download-progress": `downloaded` and `total` count bytes of the cache archive.
export interface CacheDownloadProgressPayload {
  percentage: number
  downloaded: number
  total: number
}

// "cache-extract-start", "cache-extract-complete" and "cache-download-complete"
export interface CacheMessagePayload {
  message: string
}
