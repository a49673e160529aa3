// The install flow, run when the install dialog is confirmed and by "Thử lại (ZIP)". A first install
// fetches one archive package and extracts it (road A); every other install verifies the folder
// against the preset's integrity data and fetches what differs (road B).
import type { IntegrityFile, VerificationResult } from '../backend/types'
import * as bridge from '../bridge'
import type { DownloadPackage, GraphicsPreset } from '../documents/types'
import { fetchIntegrityData } from '../documents/fetch'
import { gameFolderId, isPlainFolderName } from '../install/drives'
import type { FlowContext } from './context'
import { filesToFetch } from './filesToFetch'
import { ensureFolder, errorText, pause, restartSpeedMeasurement } from './shared'

export const INCOMPLETE_CONFIGURATION = 'Lỗi: Cấu hình không đầy đủ để cài đặt.'
export const NO_PRESET_CHOSEN = 'Lỗi: Vui lòng chọn cấu hình đồ họa.'
export const INCOMPLETE_PACKAGE = 'Cấu hình gói tải về (zip) không đầy đủ (thiếu hash, url hoặc size).'

// The pause between the download and the extraction, so the pill shows the step change.
const BEFORE_EXTRACTION_MS = 500

// The archive package of a first install and where it lands.
export interface PackagePlan {
  fileName: string
  // The package's address up to, not including, its last "/".
  baseUrl: string
  hash: string
  size: number
}

// The package of the chosen preset, else the first package.
export function packageForPreset(packages: readonly DownloadPackage[], presetId: string): DownloadPackage {
  const matching = packages.find((pkg) => pkg.graphicsPresetId === presetId)
  if (matching) return matching
  console.warn('Không tìm thấy gói tải về cho cấu hình đồ hoạ, dùng gói đầu tiên:', presetId)
  return packages[0]
}

// What road A downloads; throws the incomplete-package text for a package that lacks its address,
// digest or size, or whose file name would leave the game folder.
export function planPackage(pkg: DownloadPackage): PackagePlan {
  const fileName = pkg.name || 'game.zip'
  const url = pkg.url
  const hash = pkg.hash_sha256
  const size = Number(pkg.size_bytes)
  if (!url || !hash || !(size > 0) || !isPlainFolderName(fileName)) throw new Error(INCOMPLETE_PACKAGE)
  return { fileName, baseUrl: url.slice(0, Math.max(0, url.lastIndexOf('/'))), hash, size }
}

interface InstallPlan {
  latest: string
  preset: GraphicsPreset
  folder: string
}

export async function handleInstall(ctx: FlowContext): Promise<void> {
  const { state, game } = ctx
  const gameData = game.gameData
  const gameId = gameFolderId(gameData)
  const latest = gameData?.versioning?.latest
  const folder = game.localState.installedPath
  if (!gameData || !gameId || !latest || !folder) {
    state.errorMsg = INCOMPLETE_CONFIGURATION
    return
  }
  const preset = game.selectedGraphicsPreset
  if (!preset) {
    state.errorMsg = NO_PRESET_CHOSEN
    return
  }

  state.isUpdating = true
  state.progressValue = 0
  state.errorMsg = ''
  try {
    const target = folder.endsWith(gameId) ? folder : await bridge.path.join(folder, gameId)
    game.updateInstallPath(target)
    await ensureFolder(target)
    restartSpeedMeasurement(state)
    const plan: InstallPlan = { latest, preset, folder: target }
    const packages = gameData.downloadPackages ?? []
    if (game.localState.installedVersion === null && packages.length > 0) {
      await installFromPackage(ctx, plan, packageForPreset(packages, preset.id))
    } else {
      await verifyAndFetch(ctx, plan)
    }
  } catch (error) {
    state.errorMsg = `Lỗi khi cài đặt: ${errorText(error)}`
    game.updateStatus('error')
    state.isUpdating = false
  }
}

async function deleteArchive(archive: string): Promise<void> {
  try {
    await bridge.invoke('delete_file_if_exists', { path: archive })
  } catch (error) {
    console.error('Không thể xoá file game.zip:', error)
  }
}

// Road A. A failure from the download on ends in zip_failed with the archive removed, so the retry
// starts the download afresh; earlier failures go to the caller.
async function installFromPackage(ctx: FlowContext, plan: InstallPlan, pkg: DownloadPackage): Promise<void> {
  const { state, game } = ctx
  const download = planPackage(pkg)
  const archive = await bridge.path.join(plan.folder, download.fileName)
  await deleteArchive(archive)
  state.currentActionMessage = `Đang tải ${plan.preset.name} (${download.fileName})...`
  game.updateStatus('downloading_zip')
  try {
    const entry: IntegrityFile = { path: download.fileName, hash: download.hash, size: download.size }
    await bridge.invoke('download_game_files', {
      installPath: plan.folder,
      baseUrl: download.baseUrl,
      filesToDownload: [entry],
    })

    game.updateStatus('unzipping')
    state.currentActionMessage = 'Chuẩn bị giải nén...'
    await pause(BEFORE_EXTRACTION_MS)
    state.progressValue = 0
    state.currentActionMessage = 'Đang giải nén file...'
    await bridge.invoke('extract_zip', { archivePath: archive, outputPath: plan.folder })

    await deleteArchive(archive)
    state.progressValue = 100
    state.currentActionMessage = 'Đang tạo cache file...'
    const integrity = await fetchIntegrityData(plan.preset, 'install')
    await bridge.invoke('create_integrity_cache_after_install', {
      installPath: plan.folder,
      gameVersion: plan.latest,
      expectedFiles: integrity.allowedFiles,
      graphicsPresetId: plan.preset.id,
    })
    game.updateInstalledVersion(plan.latest)
    game.updateStatus('installed')
    state.isUpdating = false
  } catch (error) {
    await deleteArchive(archive)
    game.updateStatus('zip_failed')
    state.errorMsg = `Lỗi khi tải/giải nén file game.zip: ${errorText(error)}. Vui lòng thử lại hoặc kiểm tra kết nối mạng.`
    state.isUpdating = false
  }
}

// Road B: verify the folder and fetch the files that differ or are missing.
async function verifyAndFetch(ctx: FlowContext, plan: InstallPlan): Promise<void> {
  const { state, game } = ctx
  game.updateStatus('verifying')
  state.currentActionMessage = 'Đang kiểm tra và sửa lỗi các file game...'
  const integrity = await fetchIntegrityData(plan.preset, 'install')
  const result = await bridge.invoke<VerificationResult>('smart_verify_game_integrity', {
    installPath: plan.folder,
    gameVersion: plan.latest,
    expectedFiles: integrity.allowedFiles,
    forbiddenFiles: integrity.forbiddenFiles,
    detectAllUnknownFiles: true,
    graphicsPresetId: plan.preset.id,
  })
  const files = filesToFetch(result)
  if (files.length > 0) {
    game.updateStatus('repairing')
    state.currentActionMessage = `Phát hiện ${files.length} file cần sửa. Đang tải...`
    await bridge.invoke('download_game_files', {
      installPath: plan.folder,
      baseUrl: integrity.fileBaseUrl,
      filesToDownload: files,
    })
  }
  game.updateStatus('installed')
  state.progressValue = 100
  state.isUpdating = false
}
