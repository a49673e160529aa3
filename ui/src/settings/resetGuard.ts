// The factory reset deletes the game folder whole, so it first refuses every folder whose loss would
// take more than a game with it. The backend's deletion refuses the same folders again (and resolves
// links, which the page cannot); this check lets the page say so before anything is touched.
import type { DriveInfo } from '../backend/types'
import * as bridge from '../bridge'

// The operating system's own folders: neither they nor anything inside them is a game folder.
const SYSTEM_TREES = ['/bin', '/boot', '/dev', '/etc', '/lib', '/lib32', '/lib64', '/libx32', '/proc', '/sbin', '/sys', '/usr']
// Folders that hold other programs' or users' data: a game folder may lie inside, but not be one.
const SHARED_FOLDERS = ['/home', '/media', '/mnt', '/opt', '/root', '/run', '/srv', '/tmp', '/var', '/var/tmp', '/var/lib', '/var/log', '/var/cache']

export const UNSAFE_DELETION_MESSAGE = '❌ Đường dẫn không hợp lệ để xoá. Vui lòng chọn thư mục cụ thể (ví dụ C:\\ORLEK).'

function isWithin(outer: string, inner: string): boolean {
  return inner === outer || inner.startsWith(outer === '/' ? '/' : `${outer}/`)
}

function withoutTrailingSlashes(path: string): string {
  return path.length > 1 ? path.replace(/\/+$/, '') || '/' : path
}

// What the page knows of the machine: mount paths of the volumes, the user's home folder and the
// configuration folder (which may lie outside it).
export interface GuardFacts {
  mountPaths: string[]
  homeFolder: string | null
  configFolder: string | null
}

// Why `folder` (already normalised) must not be deleted, or null when it may be.
export function deletionRefusalReason(folder: string, facts: GuardFacts): string | null {
  if (!folder.startsWith('/')) return 'relative'
  if (folder === '/') return 'root'
  if (facts.mountPaths.some((mount) => withoutTrailingSlashes(mount) === folder)) return 'mount root'
  // The home folder, everybody's: /root and any folder directly in /home.
  if (folder === '/root' || /^\/home\/[^/]+$/.test(folder)) return 'home'
  for (const kept of [facts.homeFolder, facts.configFolder]) {
    if (kept && isWithin(folder, withoutTrailingSlashes(kept))) return 'home'
  }
  if (SYSTEM_TREES.some((tree) => isWithin(tree, folder))) return 'system'
  if (SHARED_FOLDERS.includes(folder)) return 'system'
  return null
}

async function guardFacts(): Promise<GuardFacts> {
  // A fact that cannot be had is left out: the backend's deletion checks again.
  const ask = async <T>(what: string, question: () => Promise<T>): Promise<T | null> => {
    try {
      return await question()
    } catch (error) {
      console.warn(`Không thể đọc ${what}:`, error)
      return null
    }
  }
  const drives = await ask('danh sách ổ đĩa', () => bridge.invoke<DriveInfo[]>('get_drives_info'))
  return {
    mountPaths: (drives ?? []).map((drive) => drive.letter),
    homeFolder: await ask('thư mục người dùng', () => bridge.path.homeDir()),
    configFolder: await ask('thư mục cấu hình', () => bridge.path.appConfigDir()),
  }
}

// True when the factory reset may delete `folder`. A relative path is refused before it is resolved
// against wherever the launcher happens to run.
export async function isFolderSafeToDelete(folder: string): Promise<boolean> {
  const trimmed = folder.trim()
  if (trimmed === '' || trimmed.includes('\0') || !trimmed.startsWith('/')) return false
  const normalised = withoutTrailingSlashes(await bridge.path.normalize(trimmed))
  return deletionRefusalReason(normalised, await guardFacts()) === null
}
