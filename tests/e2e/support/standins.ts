// The sample's stand-in programs: omp-launcher.exe records its arguments, one per line, in a file
// beside itself and starts gta_sa.exe, a native program that runs until it is stopped or three
// minutes pass.
import { existsSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { processesRunningFrom, waitFor } from './processes'
import { sampleIndex } from './sample'

export function launcherArgumentsFile(gameFolder: string): string {
  return path.join(gameFolder, sampleIndex().programs.launcherArgumentsFile)
}

// The arguments the stand-in launcher was last started with, or undefined when it never ran there.
export function readLauncherArguments(gameFolder: string): string[] | undefined {
  const file = launcherArgumentsFile(gameFolder)
  if (!existsSync(file)) return undefined
  const lines = readFileSync(file, 'utf8').split('\n')
  lines.pop() // the file ends with a line feed
  return lines
}

export function waitForLauncherArguments(gameFolder: string, timeoutMs = 30_000): Promise<string[]> {
  return waitFor(`the stand-in launcher's arguments in ${gameFolder}`, () => readLauncherArguments(gameFolder), timeoutMs)
}

// Process ids of the stand-in game started from `gameFolder`.
export function gameProcesses(gameFolder: string): number[] {
  return processesRunningFrom(gameFolder).filter((pid) => {
    try {
      return path.basename(readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] ?? '') === 'gta_sa.exe'
    } catch {
      return false
    }
  })
}
