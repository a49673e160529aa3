// What the mods tab does: the catalog and mods loads, per-mod download and removal, and the security
// scan of the mod whitelist. Failures are logged and leave the previous lists on screen; only the
// security scan reports to the user.
import type { ModVerificationResult } from '../backend/types'
import * as bridge from '../bridge'
import { MOD_FILES_BASE_URL } from '../config'
import { currentPath, hasGameFolder, type SettingsContext } from './context'
import { buildModIntegrityMap, isModSetStable } from './modList'
import type { LocalModInventory, ModDownloadReport, ModFileInfo, ModUninstallResult, ServerModCatalog, WhitelistScanReport } from './modTypes'

type ModsContext = Pick<SettingsContext, 'panel' | 'mods' | 'game' | 'sendModsRepaired'>

// The catalog from the backend. A rejection is passed on to the caller.
export async function loadServerCatalog(ctx: Pick<SettingsContext, 'mods'>): Promise<void> {
  ctx.mods.serverCatalog = await bridge.invoke<ServerModCatalog>('load_server_catalog')
}

// Scans the game folder, verifies the whitelisted mods, and when the installed mods are complete and
// clean asks the main view to verify the game files again.
export async function loadInstalledMods(ctx: ModsContext): Promise<void> {
  if (!hasGameFolder(ctx)) return
  const folder = currentPath(ctx)
  ctx.mods.isScanning = true
  ctx.mods.scanProgress = 0
  try {
    ctx.mods.localInventory = await bridge.invoke<LocalModInventory>('scan_local_mods', { gamePath: folder })
    ctx.mods.scanProgress = 100
  } catch (error) {
    console.error('Error loading installed mods:', error)
    return
  } finally {
    ctx.mods.isScanning = false
  }

  try {
    const verification = await bridge.invoke<ModVerificationResult>('verify_mod_integrity', { installPath: folder })
    ctx.panel.modIntegrityMap = buildModIntegrityMap(verification)
  } catch (error) {
    console.error('verify_mod_integrity failed (UI fallback):', error)
    return
  }

  try {
    if (isModSetStable(ctx.mods.serverCatalog, ctx.mods.installedMods, ctx.panel.modIntegrityMap)) {
      ctx.sendModsRepaired({ reason: 'scan_stable' })
    }
  } catch (error) {
    console.error('Mod stability check failed:', error)
  }
}

// A catalog path that stays inside the game folder: relative, without a drive and without "..".
export function isSafeModPath(path: string): boolean {
  if (path === '' || path.includes('\0')) return false
  if (path.startsWith('/') || path.startsWith('\\') || /^[A-Za-z]:/.test(path)) return false
  return !path.split(/[\\/]/).includes('..')
}

function addMarker(list: string[], id: string): void {
  if (!list.includes(id)) list.push(id)
}

function removeMarker(list: string[], id: string): void {
  const at = list.indexOf(id)
  if (at >= 0) list.splice(at, 1)
}

async function downloadOneFile(folder: string, modId: string, name: string, file: ModFileInfo) {
  if (!isSafeModPath(file.path)) throw `unsafe mod file path: ${file.path}`
  return bridge.invoke<ModDownloadReport>('download_mod_file', {
    downloadUrl: MOD_FILES_BASE_URL + file.path,
    targetPath: await bridge.path.join(folder, file.path),
    expectedHash: file.hash,
    expectedSize: file.size ?? 0,
    modId,
    modName: name,
  })
}

// Fetches every file of a catalog mod at once (a partly installed mod whole); the list is reloaded
// when all of them arrived.
export async function downloadMod(ctx: ModsContext, modId: string): Promise<void> {
  if (!hasGameFolder(ctx)) return
  const mod = ctx.mods.serverCatalog?.mods?.[modId]
  if (!mod) {
    console.error('Mod not found in server catalog:', modId)
    return
  }
  const folder = currentPath(ctx)
  addMarker(ctx.panel.downloadingMods, modId)
  try {
    const outcomes = await Promise.allSettled((mod.files ?? []).map((file) => downloadOneFile(folder, modId, mod.name, file)))
    const failures = outcomes.filter((outcome): outcome is PromiseRejectedResult => outcome.status === 'rejected')
    if (failures.length === 0) {
      await loadInstalledMods(ctx)
    } else {
      console.error(
        `Failed to download ${failures.length} file(s) of mod ${modId}:`,
        failures.map((f) => f.reason),
      )
    }
  } finally {
    removeMarker(ctx.panel.downloadingMods, modId)
  }
}

// Removes a mod: the tolerant removal first, the strict one when that reports no success.
export async function deleteMod(ctx: ModsContext, modId: string): Promise<void> {
  if (!hasGameFolder(ctx)) return
  const args = { installPath: currentPath(ctx), modId }
  addMarker(ctx.panel.deletingMods, modId)
  try {
    const forced = await bridge.invoke<ModUninstallResult>('force_uninstall_mod', args)
    if (forced?.success) {
      await loadInstalledMods(ctx)
      return
    }
    console.error('force_uninstall_mod failed:', forced?.error)
    const strict = await bridge.invoke<ModUninstallResult>('uninstall_mod', args)
    if (strict?.success) await loadInstalledMods(ctx)
    else console.error('uninstall_mod failed:', strict?.error)
  } catch (error) {
    console.error('Error removing mod:', error)
  } finally {
    removeMarker(ctx.panel.deletingMods, modId)
  }
}

// Removes suspicious entries from the mod whitelist and says so in the system tab's message box.
export async function scanWhitelist(ctx: ModsContext): Promise<void> {
  if (!hasGameFolder(ctx)) return
  ctx.panel.isScanningWhitelist = true
  try {
    const report = await bridge.invoke<WhitelistScanReport>('scan_and_clean_whitelist', {
      installPath: currentPath(ctx),
    })
    if (!report?.success) {
      ctx.panel.recoveryMessage = '❌ Lỗi khi quét whitelist bảo mật'
      return
    }
    const removed = report.removed_count ?? 0
    ctx.panel.recoveryMessage =
      removed > 0 ? `🔒 Bảo mật: Đã loại bỏ ${removed} mod đáng ngờ khỏi whitelist` : '✅ Quét bảo mật hoàn tất - Không tìm thấy mod đáng ngờ'
    await loadInstalledMods(ctx)
  } catch (error) {
    console.error('scan_and_clean_whitelist failed:', error)
    ctx.panel.recoveryMessage = '❌ Lỗi khi quét whitelist bảo mật'
  } finally {
    ctx.panel.isScanningWhitelist = false
  }
}
