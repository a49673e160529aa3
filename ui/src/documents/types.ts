// The content server's documents as the interface reads them. Nothing here is validated on arrival:
// a key of the wrong type fails the flow that uses it.
import type { IntegrityFile } from '../backend/types'

export interface GraphicsPreset {
  id: string
  name: string
  description?: string
  isDefault?: boolean
  integrityDataUrl?: string
  installSizeBytes?: number
  downloadSize?: number
  requirements?: { recommendedRam?: number }
}

export interface DownloadPackage {
  graphicsPresetId?: string
  url?: string
  hash_sha256?: string
  name?: string
  size_bytes?: number
}

export interface ManifestServerInfo {
  ip: string
  port: number
  password?: string | null
}

export interface CarouselItem {
  id: string | number
  url?: string
  thumbnail?: string
  duration?: string
  title: string
}

export interface UpdatePatch {
  fromVersion: string
}

export interface GameData {
  id?: string
  versioning?: { latest?: string }
  graphicsPresets?: GraphicsPreset[]
  downloadPackages?: DownloadPackage[]
  cacheUrl?: string
  integrityCacheUrl?: string
  serverInfo?: ManifestServerInfo
  gtaExeUrl?: string
  ompLauncherUrl?: string
  fileHashWhitelistUrl?: string
  discordClientId?: string
  updatePatches?: UpdatePatch[]
}

export interface LauncherAppearance {
  backgroundImgUrl?: string
  backgroundMusicUrl?: string
}

// The root object of "manifest.json".
export interface LauncherManifest {
  game: GameData
  launcherAppearance?: LauncherAppearance
  dynamicContent?: { carouselItems: CarouselItem[] }
}

// The document at a preset's `integrityDataUrl`.
export interface IntegrityData {
  version: string
  fileBaseUrl: string
  allowedFiles: IntegrityFile[]
  forbiddenFiles: string[]
}

// One element of the array at `fileHashWhitelistUrl`.
export interface FileHashWhitelistEntry {
  fileName: string
  hashes: string[]
}
