// A small community for flow tests: a manifest with two presets and one archive package, the integrity
// data the content server serves for it, and a fake host that serves them and records the game
// commands. Tests change what they need.
import type { IntegrityFile } from '../backend/types'
import type { IntegrityData, LauncherManifest } from '../documents/types'
import { createFlowContext, type FlowContext } from '../flows/context'
import { createFlowState } from '../flows/flowState'
import { useGameStore } from '../stores/game'
import { useUserStore } from '../stores/user'
import { installFakeLauncher, type FakeLauncher } from './fakeLauncher'

export const SERVER = 'http://127.0.0.1:8478'
export const INTEGRITY_URL = `${SERVER}/launcher-pc/integrity/standard.json`

export function sampleManifest(): LauncherManifest {
  return {
    game: {
      id: 'orlek-sa',
      versioning: { latest: '1.2.0' },
      graphicsPresets: [
        { id: 'low', name: 'Nhẹ', integrityDataUrl: `${SERVER}/launcher-pc/integrity/low.json`, installSizeBytes: 1000 },
        { id: 'standard', name: 'Tiêu chuẩn', isDefault: true, integrityDataUrl: INTEGRITY_URL, downloadSize: 3000 },
      ],
      downloadPackages: [
        { graphicsPresetId: 'low', url: `${SERVER}/launcher-pc/packages/low.zip`, hash_sha256: 'aa', name: 'low.zip', size_bytes: 10 },
        {
          graphicsPresetId: 'standard',
          url: `${SERVER}/launcher-pc/packages/game_v2.zip`,
          hash_sha256: 'bb',
          name: 'game.zip',
          size_bytes: 20,
        },
      ],
    },
  }
}

export const GTA3_IMG: IntegrityFile = { path: 'models/gta3.img', hash: '11', size: 5, critical: true }
export const SAMP_DLL: IntegrityFile = { path: 'samp.dll', hash: '22', size: 6, critical: false }

export function sampleIntegrityData(): IntegrityData {
  return {
    version: '1.2.0',
    fileBaseUrl: `${SERVER}/launcher-pc/files`,
    allowedFiles: [GTA3_IMG, SAMP_DLL],
    forbiddenFiles: ['cleo.asi'],
  }
}

export interface FlowFixture {
  launcher: FakeLauncher
  ctx: FlowContext
  // Every status the flow set, in order.
  statuses: string[]
  // The game commands called, in order, with their arguments.
  commands(): { cmd: string; args: Record<string, unknown> }[]
}

const GAME_COMMANDS = new Set([
  'delete_file_if_exists',
  'download_game_files',
  'extract_zip',
  'smart_verify_game_integrity',
  'create_integrity_cache_after_install',
])

// A fake launcher serving the manifest's integrity data (status 200 with `integrity`, or the status
// given), answering every game command with null and verification with a clean result. A Pinia must be
// active.
export function flowFixture(options: { manifest?: LauncherManifest | null; integrity?: IntegrityData | number } = {}): FlowFixture {
  const launcher = installFakeLauncher()
  const integrity = options.integrity ?? sampleIntegrityData()
  launcher.host
    .answer('plugin:http|fetch', (args) => {
      const status = typeof integrity === 'number' ? integrity : 200
      return { status, status_text: '', url: String(args.url), headers: [], body: JSON.stringify(integrity) }
    })
    .answer('delete_file_if_exists', (args) => {
      launcher.files.delete(String(args.path))
      return null
    })
    .answer('download_game_files', () => null)
    .answer('extract_zip', () => null)
    .answer('smart_verify_game_integrity', () => ({ mismatched: [], missing: [], forbidden: [], unknown_details: [], is_valid: true }))
    .answer('create_integrity_cache_after_install', () => null)
  const game = useGameStore()
  const manifest = options.manifest === undefined ? sampleManifest() : options.manifest
  if (manifest) game.mergeManifest(manifest)
  game.isLoaded = true
  const statuses: string[] = []
  game.$onAction(({ name, args }) => {
    if (name === 'updateStatus') statuses.push(String(args[0]))
  })
  const ctx = createFlowContext({ state: createFlowState(game), game, user: useUserStore() })
  return {
    launcher,
    ctx,
    statuses,
    commands: () => launcher.host.calls.filter((call) => GAME_COMMANDS.has(call.cmd)),
  }
}
