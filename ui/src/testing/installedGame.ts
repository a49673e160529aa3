// An installed game as the verification, repair and cache tests start from it: the stores filled as
// after the main view's start, the content server's documents served by the fake host, and builders
// for the backend's answers.
import { afterEach, beforeEach, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import type { IntegrityFile, UnknownFileDetail, VerificationResult } from '../backend/types'
import { useHostChannel } from '../bridge'
import type { FakeHost } from '../bridge/fakeHost'
import type { GameData, IntegrityData } from '../documents/types'
import type { CacheDownloaderFactory } from '../flows/cacheDownloader'
import { createFlowContext, type FlowContext } from '../flows/context'
import { createFlowState } from '../flows/flowState'
import { useGameStore } from '../stores/game'
import type { LocalGameState } from '../stores/localGameState'
import { useUserStore } from '../stores/user'
import { installFakeLauncher, type FakeLauncher } from './fakeLauncher'

export const GAME_FOLDER = '/games/ORLEK'
export const INTEGRITY_URL = 'http://127.0.0.1:8479/launcher-pc/integrity-low.json'
export const WHITELIST_URL = 'http://127.0.0.1:8479/launcher-pc/hash-whitelist.json'
export const CACHE_URL = 'http://127.0.0.1:8479/launcher-pc/cache.zip'

export function sampleGameData(overrides: Partial<GameData> = {}): GameData {
  return {
    id: 'ORLEK',
    versioning: { latest: '1.0.1' },
    graphicsPresets: [{ id: 'low', name: 'Thấp', isDefault: true, integrityDataUrl: INTEGRITY_URL }],
    serverInfo: { ip: '127.0.0.1', port: 7777, password: '' },
    ...overrides,
  }
}

export function file(path: string, critical = false): IntegrityFile {
  return { path, hash: 'a'.repeat(64), size: 10, critical }
}

export function integrityData(allowedFiles: IntegrityFile[], overrides: Partial<IntegrityData> = {}): IntegrityData {
  return {
    version: '1.0.1',
    fileBaseUrl: 'http://127.0.0.1:8479/launcher-pc/files/',
    allowedFiles,
    forbiddenFiles: ['d3d9.dll'],
    ...overrides,
  }
}

export function stray(path: string, sha256 = 'b'.repeat(64)): UnknownFileDetail {
  return { path, size_bytes: 1_572_864, size_mb: '1.50 MB', sha256 }
}

// A verification answer; the stray paths come from the details, and validity follows the lists.
export function verification(parts: Partial<Omit<VerificationResult, 'is_valid'>> = {}): VerificationResult {
  const unknown_details = parts.unknown_details ?? []
  const result = {
    mismatched: parts.mismatched ?? [],
    missing: parts.missing ?? [],
    forbidden: parts.forbidden ?? unknown_details.map((detail) => detail.path),
    unknown_details,
  }
  return { ...result, is_valid: result.mismatched.length + result.missing.length + result.forbidden.length === 0 }
}

// Serves documents by their address without the `t` parameter; any other address answers 404.
export function serveDocuments(host: FakeHost, documents: Record<string, unknown | { status: number; body?: string }>): void {
  host.answer('plugin:http|fetch', (args) => {
    const url = String(args.url).replace(/[?&]t=\d+$/, '')
    const found = documents[url]
    const answer = (status: number, body: string) => ({ status, status_text: '', url: String(args.url), headers: [], body })
    if (found === undefined) return answer(404, '')
    if (typeof found === 'object' && found !== null && 'status' in found) {
      const { status, body } = found as { status: number; body?: string }
      return answer(status, body ?? '')
    }
    return answer(200, JSON.stringify(found))
  })
}

// The flow context of a game installed in GAME_FOLDER with the given game data.
export function installedGameContext(
  gameData: GameData = sampleGameData(),
  local: Partial<LocalGameState> = {},
  cacheDownloaderFactory?: CacheDownloaderFactory,
): FlowContext {
  const game = useGameStore()
  game.localState = {
    ...game.localState,
    installedVersion: '1.0.1',
    installedPath: GAME_FOLDER,
    selectedGraphicsPreset: 'low',
    status: 'installed',
    ...local,
  }
  game.isLoaded = true
  game.mergeManifest({ game: gameData })
  const state = createFlowState(game)
  return createFlowContext({ state, game, user: useUserStore(), cacheDownloaderFactory })
}

// The hooks of a test file that drives flows: fresh stores and a fresh fake launcher for every test
// (handed to `fresh`), a quiet console, and the stores' pending saves ended before the fake host goes
// (the status setters save without waiting).
export function flowTestHooks(fresh: (launcher: FakeLauncher) => void): void {
  beforeEach(() => {
    setActivePinia(createPinia())
    window.localStorage.clear()
    for (const level of ['info', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {})
    fresh(installFakeLauncher())
  })
  afterEach(async () => {
    vi.useRealTimers()
    await useGameStore().saveLocalState()
    useHostChannel(null)
    vi.restoreAllMocks()
  })
}

// The commands a flow sent, without the plugin calls and the state files' folder creation.
export function flowCommands(host: FakeHost): string[] {
  return host.calls.map((call) => call.cmd).filter((cmd) => !cmd.startsWith('plugin:') && cmd !== 'ensure_config_dir_exists')
}
