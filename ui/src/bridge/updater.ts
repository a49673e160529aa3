import { listen } from './event'
import { pluginCall } from './invoke'

export interface UpdateInfo {
  version: string
  body?: string
  date?: string
}

export type DownloadEvent =
  { event: 'Started'; data: { contentLength?: number } } | { event: 'Progress'; data: { chunkLength: number } } | { event: 'Finished' }

// Asks the self-updater for a newer release: resolves with it, or null when there is none.
export function checkForUpdate(): Promise<UpdateInfo | null> {
  return pluginCall<UpdateInfo | null>('updater', 'check')
}

// Downloads and installs the release found by the last check, reporting download events; the
// installation ends the launcher.
export async function downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
  // Progress arrives as the host's "updater-download" events while the call runs.
  const stop = onEvent ? await listen<DownloadEvent>('updater-download', (e) => onEvent(e.payload)) : null
  try {
    await pluginCall<void>('updater', 'download_and_install')
  } finally {
    await stop?.()
  }
}
