// Where the suite finds the build and writes what it leaves behind. CTest passes ORLEK_BUILD_DIR and
// ORLEK_LAUNCHER; by hand they default to the repository's build/ folder.
import { existsSync } from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'

export const e2eDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..')
export const repositoryRoot = path.resolve(e2eDir, '..', '..')
export const buildDir = path.resolve(process.env.ORLEK_BUILD_DIR ?? path.join(repositoryRoot, 'build'))
export const launcherPath = path.resolve(process.env.ORLEK_LAUNCHER ?? path.join(buildDir, 'orlek-launcher'))
export const sampleServerScript = path.join(repositoryRoot, 'scripts', 'sample-server')
export const launcherWrapper = path.join(e2eDir, 'support', 'launcher-wrapper.sh')

// Everything a run leaves: screenshots, the homes of the cases, logs.
export const artifactsDir = path.join(buildDir, 'e2e')
export const screenshotsDir = path.join(artifactsDir, 'screenshots')
export const homesDir = path.join(artifactsDir, 'homes')

export function requireBuilt(): void {
  if (!existsSync(launcherPath)) throw new Error(`no launcher at ${launcherPath}: build first (scripts/build)`)
}

// A name that is safe as one path component: letters, digits, "-" and "_".
export function slug(text: string): string {
  const cleaned = text
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/[^A-Za-z0-9_-]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .toLowerCase()
  return cleaned.slice(0, 80) || 'case'
}
