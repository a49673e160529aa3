// The road from "Vào game" to a running game: the game files checked in two passes against the chosen
// preset's integrity data, stray files admitted by the hash whitelist, the mods checked, the server's
// client cache synced and the launch. Without a nickname (after the existing-folder choice, or after
// the mods were repaired) the flow only verifies.
import type { IntegrityFile, ModVerificationResult, VerificationResult } from '../backend/types'
import * as bridge from '../bridge'
import type { UnlistenFn } from '../bridge'
import { fetchIntegrityData } from '../documents/fetch'
import { admitWhitelistedStrays, loadHashWhitelist, type HashWhitelist } from '../documents/hashWhitelist'
import type { IntegrityData } from '../documents/types'
import { markModIssueDetected } from '../signals/modIssueFlag'
import type { CacheDownloader } from './cacheDownloader'
import type { FlowContext } from './context'
import { manifestServer } from './server'
import { errorText } from './shared'

// Checked at launch by the backend against their own digests; never a reason to refuse the game here.
// Compared as whole relative paths, letter case included.
export const EXEMPT_FILES: readonly string[] = ['gta_sa.exe', 'omp-launcher.exe']

const isExempt = (path: string) => EXEMPT_FILES.includes(path)

const CACHE_SYNC_MESSAGE = 'Đang tải cache nhanh cho server...'
// How often the launch's own cache downloader is copied into the progress pill.
export const CACHE_PROGRESS_COPY_MS = 100

function withValidity(result: VerificationResult): VerificationResult {
  return {
    ...result,
    is_valid: result.missing.length === 0 && result.mismatched.length === 0 && result.forbidden.length === 0,
  }
}

// The result without the exempt files, its validity recomputed (`unknown_details` does not count).
export function withoutExemptFiles(result: VerificationResult): VerificationResult {
  return withValidity({
    mismatched: result.mismatched.filter((file) => !isExempt(file.path)),
    missing: result.missing.filter((file) => !isExempt(file.path)),
    forbidden: result.forbidden.filter((path) => !isExempt(path)),
    unknown_details: result.unknown_details.filter((detail) => !isExempt(detail.path)),
    is_valid: result.is_valid,
  })
}

function appendNewPaths(into: IntegrityFile[], from: IntegrityFile[]): IntegrityFile[] {
  const seen = new Set(into.map((file) => file.path))
  const merged = [...into]
  for (const file of from) {
    if (seen.has(file.path)) continue
    seen.add(file.path)
    merged.push(file)
  }
  return merged
}

// One result of the two passes. The second pass only adds bad and missing critical files: its stray
// search ran against the critical files alone, so every good non-critical file would be a stray of it.
export function mergeVerificationResults(first: VerificationResult, second?: VerificationResult | null): VerificationResult {
  if (!second) return first
  return withoutExemptFiles({
    mismatched: appendNewPaths(first.mismatched, second.mismatched),
    missing: appendNewPaths(first.missing, second.missing),
    forbidden: [...first.forbidden],
    unknown_details: [...first.unknown_details],
    is_valid: first.is_valid,
  })
}

const SHA256_TEXT = /^[0-9a-f]{64}$/

// The whitelist without the entries' digests that are not SHA-256 texts: such an entry admits nothing,
// so a stray whose digest could not be computed (an empty text) is never let through.
export function wellFormedDigestsOnly(whitelist: HashWhitelist): HashWhitelist {
  const kept: HashWhitelist = new Map()
  for (const [name, digests] of whitelist) {
    const wellFormed = [...digests].filter((digest) => SHA256_TEXT.test(digest))
    if (wellFormed.length > 0) kept.set(name, new Set(wellFormed))
  }
  return kept
}

// The result with the stray files that the game data's hash whitelist admits taken out. Without a
// whitelist, or when it cannot be read, the result stays as it is.
export async function applyHashWhitelist(result: VerificationResult, whitelistUrl: string | null | undefined): Promise<VerificationResult> {
  const whitelist = await loadHashWhitelist(whitelistUrl)
  if (!whitelist) return result
  try {
    return admitWhitelistedStrays(result, wellFormedDigestsOnly(whitelist))
  } catch (error) {
    console.warn('Không thể áp dụng whitelist hash:', error)
    return result
  }
}

// The mod check's verdict: bad when the answer counts missing or changed mods, or lists an item that is
// not valid.
export function modsNeedAttention(answer: ModVerificationResult | null | undefined): boolean {
  if (!answer) return false
  const summary = answer.summary
  if ((summary?.missing ?? 0) > 0 || (summary?.corrupted ?? 0) > 0) return true
  return (answer.results ?? []).some((item) => item.status !== 'valid')
}

// The error box's text for mods that need attention: one line per bad item.
export function modProblemText(answer: ModVerificationResult): string {
  const bad = (answer.results ?? []).filter((item) => item.status !== 'valid')
  if (bad.length === 0) return 'Có mod bị thay đổi. Hãy quét/sửa mod trong Cài đặt.'
  const lines = bad.map((item) => `• ${item.details?.file_name || item.mod_id || 'mod không rõ'}`)
  return ['Các file mod cần xử lý:', ...lines].join('\n')
}

async function verifyPass(
  ctx: FlowContext,
  folder: string,
  version: string,
  expectedFiles: IntegrityFile[],
  forbiddenFiles: string[],
  detectAllUnknownFiles: boolean,
): Promise<VerificationResult> {
  return bridge.invoke<VerificationResult>('smart_verify_game_integrity', {
    installPath: folder,
    gameVersion: version,
    expectedFiles,
    forbiddenFiles,
    detectAllUnknownFiles,
    graphicsPresetId: ctx.game.localState.selectedGraphicsPreset,
  })
}

async function checkGameFiles(ctx: FlowContext, folder: string, version: string, integrity: IntegrityData): Promise<VerificationResult> {
  const first = await verifyPass(ctx, folder, version, integrity.allowedFiles, integrity.forbiddenFiles, true)
  const critical = integrity.allowedFiles.filter((file) => file.critical === true && !isExempt(file.path))
  let second: VerificationResult | null = null
  if (critical.length > 0) {
    ctx.state.currentActionMessage = `Đang kiểm tra sâu ${critical.length} file quan trọng...`
    second = await verifyPass(ctx, folder, version, critical, [], false)
  }
  const merged = mergeVerificationResults(first, second)
  const admitted = await applyHashWhitelist(merged, ctx.game.gameData?.fileHashWhitelistUrl)
  return withoutExemptFiles(admitted)
}

// True when the mods are fine; otherwise the error box names them and the status asks for a repair.
async function checkMods(ctx: FlowContext, folder: string): Promise<boolean> {
  const { state, game } = ctx
  let answer: ModVerificationResult
  try {
    answer = await bridge.invoke<ModVerificationResult>('verify_mod_integrity', { installPath: folder })
  } catch (error) {
    console.error('Lỗi xác minh mod:', error)
    game.updateStatus('repair_needed')
    state.errorMsg = 'Lỗi xác minh mod.'
    return false
  }
  if (!modsNeedAttention(answer)) return true
  markModIssueDetected()
  game.updateStatus('repair_needed')
  state.errorMsg = modProblemText(answer)
  return false
}

// The launch's own cache sync, copied into the progress pill while it runs. Its failure never stops
// the launch.
async function syncServerCache(ctx: FlowContext): Promise<void> {
  const { state } = ctx
  state.currentActionMessage = CACHE_SYNC_MESSAGE
  state.progressValue = 0
  let synced = false
  let downloader: CacheDownloader | null = null
  let copying: ReturnType<typeof setInterval> | null = null
  try {
    const own = ctx.createCacheDownloader()
    downloader = own
    copying = setInterval(() => {
      if (!own.isDownloading && !own.isExtracting) return
      state.currentActionMessage = own.downloadProgressText || CACHE_SYNC_MESSAGE
      state.progressValue = own.cacheProgressValue
    }, CACHE_PROGRESS_COPY_MS)
    synced = await own.downloadCache()
    if (!synced) console.warn('Không thể đồng bộ cache, vẫn tiếp tục vào game.')
  } catch (error) {
    console.error('Lỗi khi tải cache:', error)
  } finally {
    if (copying !== null) clearInterval(copying)
    downloader?.cleanup()
  }
  state.progressValue = synced ? 100 : 0
}

async function launchGame(ctx: FlowContext, folder: string, nickname: string): Promise<void> {
  const { state, game } = ctx
  const server = manifestServer(game.gameData)
  if (!server) throw new Error('Thiếu thông tin máy chủ.')
  if (game.gameData?.cacheUrl?.trim()) await syncServerCache(ctx)
  state.currentActionMessage = 'Kiểm tra thành công, đang vào game...'
  // The answer is not shown: the running poll notices the game.
  await bridge.invoke<string>('launch_game_with_omp_launcher', {
    nickname,
    host: server.ip,
    port: server.port,
    password: server.password || null,
    gamePath: folder,
    gtaExeUrl: game.gameData?.gtaExeUrl || null,
    ompLauncherUrl: game.gameData?.ompLauncherUrl || null,
  })
}

export async function runIntegrityCheckAndLaunch(ctx: FlowContext, nickname?: string): Promise<void> {
  const { state, game } = ctx
  const folder = game.localState.installedPath
  const version = game.gameData?.versioning?.latest
  if (!folder || !version) {
    state.errorMsg = 'Lỗi: Cấu hình game không đầy đủ để kiểm tra.'
    return
  }
  state.isUpdating = true
  state.currentActionMessage = 'Đang kiểm tra tính toàn vẹn...'
  state.progressValue = 0
  game.updateStatus('verifying')
  let stopProgress: UnlistenFn | null = null
  try {
    stopProgress = await bridge.listen<number>('verification-progress', (event) => {
      state.progressValue = event.payload
    })
    const integrity = await fetchIntegrityData(game.selectedGraphicsPreset, 'check')
    state.integrityDataForRepair = integrity
    const result = await checkGameFiles(ctx, folder, version, integrity)
    if (!result.is_valid) {
      state.verificationResult = result
      game.updateStatus('repair_needed')
      state.showIntegrityError = true
      return
    }
    if (!(await checkMods(ctx, folder))) return
    game.updateStatus('installed')
    if (nickname) await launchGame(ctx, folder, nickname)
  } catch (error) {
    state.errorMsg = `Lỗi khi kiểm tra: ${errorText(error)}`
    game.updateStatus('error')
  } finally {
    state.isUpdating = false
    await stopProgress?.().catch((error) => console.warn('Không thể dừng lắng nghe tiến trình kiểm tra:', error))
  }
}
