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
  size_mb: number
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
