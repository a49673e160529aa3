// What the page does first, under the splash screen: the Discord presence, then the self-update check.
import { watch } from 'vue'
import * as bridge from './bridge'
import { DISCORD_CLIENT_ID, LAUNCHER_PRESENCE_DETAILS } from './config'
import { pause } from './flows/shared'
import type { AppStore } from './stores/app'

export const UPDATE_READY = 'Sẵn sàng.'
export const UPDATE_FAILED = 'Có lỗi khi kiểm tra cập nhật.'
// How long "Sẵn sàng." stays before the main view opens.
export const READY_DELAY_MS = 2000

export function setLauncherPresence(state: string, details: string = LAUNCHER_PRESENCE_DETAILS) {
  return bridge.invoke<boolean>('discord_set_presence', { state, details })
}

// Connects the presence and shows the current splash text. A false answer (Discord not running) is no
// failure; the later updates then simply answer false too.
async function startPresence(app: AppStore): Promise<void> {
  try {
    await bridge.invoke<boolean>('discord_init', { clientId: DISCORD_CLIENT_ID })
    await setLauncherPresence(app.status)
  } catch (error) {
    console.warn('Không thể khởi tạo Discord Rich Presence:', error)
  }
}

// Keeps the presence in step with the splash text for the life of the page.
function followSplashText(app: AppStore): void {
  watch(
    () => app.status,
    (status) => {
      setLauncherPresence(status).catch((error: unknown) => {
        console.warn('Không thể cập nhật Discord Rich Presence:', error)
      })
    },
  )
}

// With an update: download and install it, which ends the launcher. Without one: the main view opens
// after a short pause. A failure keeps the splash screen with its failure text.
async function checkForUpdate(app: AppStore, wait: (ms: number) => Promise<void>): Promise<void> {
  try {
    const update = await bridge.updater.checkForUpdate()
    if (!update) {
      app.setStatus(UPDATE_READY)
      await wait(READY_DELAY_MS)
      app.finishLoading()
      return
    }
    console.info('Có bản cập nhật:', update.version)
    app.setStatus(`Đang tải bản ${update.version}...`)
    let contentLength = 0
    let received = 0
    await bridge.updater.downloadAndInstall((event) => {
      if (event.event === 'Started') {
        contentLength = event.data.contentLength ?? 0
      } else if (event.event === 'Progress') {
        received += event.data.chunkLength
        // Without a length from the server the value is not finite and no bar is shown.
        app.setProgress((received / contentLength) * 100)
      }
    })
  } catch (error) {
    console.error('❌ Lỗi updater:', error)
    app.setStatus(UPDATE_FAILED)
  }
}

export async function runStartup(app: AppStore, wait: (ms: number) => Promise<void> = pause): Promise<void> {
  await startPresence(app)
  followSplashText(app)
  await checkForUpdate(app, wait)
}
