// The sample content server's index (build/sample/sample-index.json, written by the generator): what
// the roads may expect to find, so no road hard-codes a digest, a path or an address.
import { readFileSync } from 'node:fs'
import path from 'node:path'
import { buildDir } from './paths'

export type VerificationKind = 'excluded' | 'hashed' | 'presence'

export interface SampleGameFile {
  path: string
  // excluded: the game executable, left to the launch; hashed: size and SHA-256 checked; presence:
  // checked for presence only.
  kind: VerificationKind
  critical: boolean
  size: number
  sha256: string
}

export interface SamplePreset {
  id: string
  integrityDataUrl: string
  package: { name: string; url: string; size: number; sha256: string }
  files: SampleGameFile[]
}

export interface SampleStrayFixture {
  // Where the file belongs in a game folder.
  path: string
  // The fixture's own copy, to put into a game folder.
  file: string
  sha256: string
  // Admitted by the hash whitelist (the verification then ignores it).
  whitelisted: boolean
  // Named in the integrity data's forbiddenFiles.
  forbidden: boolean
}

export interface SampleMod {
  id: string
  name: string
  files: { path: string; size: number; sha256: string; url: string }[]
}

export interface SampleIndex {
  contentServerUrl: string
  documentRoot: string
  manifestUrl: string
  gameId: string
  version: string
  presets: SamplePreset[]
  forbiddenFiles: string[]
  strayFixtures: SampleStrayFixture[]
  mods: SampleMod[]
  cache: { url: string; integrityUrl: string; folderName: string; files: { path: string; size: number }[] }
  server: { ip: string; port: number; password: string }
  programs: {
    gtaSaExeSha256: string
    ompLauncherExeSha256: string
    mpOpenLauncherZipSha256: string
    sampDllSize: number
    launcherArgumentsFile: string
  }
  // The route whose downloads are slowed to ORLEK_SAMPLE_PACKAGE_RATE.
  gamePackageRoute: string
}

let cached: SampleIndex | undefined

export function sampleIndex(): SampleIndex {
  cached ??= JSON.parse(readFileSync(path.join(buildDir, 'sample', 'sample-index.json'), 'utf8')) as SampleIndex
  return cached
}

export function samplePreset(id?: string): SamplePreset {
  const presets = sampleIndex().presets
  const preset = id === undefined ? presets[0] : presets.find((candidate) => candidate.id === id)
  if (!preset) throw new Error(`the sample has no graphics preset ${id}`)
  return preset
}
