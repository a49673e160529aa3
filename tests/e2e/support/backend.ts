// The backend's commands without the window, through the test tool orlek-invoke (built with the
// tests): for a road that needs a game folder or a cache in place before it opens the window, and for
// checks of what the backend answers.
import { mkdirSync, rmSync } from 'node:fs'
import path from 'node:path'
import type { TestHome } from './home'
import { buildDir } from './paths'
import { run } from './processes'
import { sampleIndex, samplePreset } from './sample'

export const invokeTool = path.resolve(process.env.ORLEK_INVOKE ?? path.join(buildDir, 'tests', 'orlek-invoke'))

export interface InvokeResult<T = unknown> {
  // The events the command sent, in order.
  events: { event: string; payload: unknown }[]
  ok?: T
  error?: string
}

// Runs one command as the page would call it, in `home`, and answers its events and its answer.
export async function invokeCommand<T = unknown>(home: TestHome, command: string, args: object): Promise<InvokeResult<T>> {
  const env: NodeJS.ProcessEnv = { ...process.env, ...home.env() }
  delete env.LOCALAPPDATA
  const ran = await run(invokeTool, [command, JSON.stringify(args)], env)
  if (ran.code !== 0) throw new Error(`orlek-invoke ${command} failed (${ran.code}): ${ran.stderr}`)
  const result: InvokeResult<T> = { events: [] }
  for (const line of ran.stdout.split('\n').filter(Boolean)) {
    const value = JSON.parse(line) as { event?: string; payload?: unknown; ok?: T; error?: string }
    if (value.event !== undefined) result.events.push({ event: value.event, payload: value.payload })
    else if ('error' in value) result.error = value.error
    else result.ok = value.ok
  }
  return result
}

async function invokeOrThrow(home: TestHome, command: string, args: object): Promise<unknown> {
  const answer = await invokeCommand(home, command, args)
  if (answer.error !== undefined) throw new Error(`${command}: ${answer.error}`)
  return answer.ok
}

// Installs the sample game of `preset` into `folder` from its full package, as the first install does
// (download, extraction, integrity cache), and answers the folder.
export async function installSampleGame(home: TestHome, folder: string, presetId?: string): Promise<string> {
  const preset = samplePreset(presetId)
  mkdirSync(folder, { recursive: true })
  const packageFolder = preset.package.url.slice(0, preset.package.url.lastIndexOf('/'))
  await invokeOrThrow(home, 'download_game_files', {
    installPath: folder,
    baseUrl: packageFolder,
    filesToDownload: [{ path: preset.package.name, hash: preset.package.sha256, size: preset.package.size }],
  })
  const archive = path.join(folder, preset.package.name)
  await invokeOrThrow(home, 'extract_zip', { archivePath: archive, outputPath: folder })
  rmSync(archive)
  await invokeOrThrow(home, 'create_integrity_cache_after_install', {
    installPath: folder,
    gameVersion: sampleIndex().version,
    expectedFiles: integrityFiles(preset.id),
    graphicsPresetId: preset.id,
  })
  return folder
}

// The expected files of a preset as the integrity data lists them.
export function integrityFiles(presetId?: string): { path: string; hash: string; size: number; critical: boolean }[] {
  return samplePreset(presetId).files.map((file) => ({ path: file.path, hash: file.sha256, size: file.size, critical: file.critical }))
}
