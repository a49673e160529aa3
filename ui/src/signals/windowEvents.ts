// Requests between the main view and the settings panel, sent as events of the page's window (the
// backend never sees them).

export type SettingsTab = 'system' | 'mods'

export interface OpenSettingsPanelDetail {
  tab?: SettingsTab
  reload?: boolean
}

export type ModsRepairedDetail = { reason: 'scan_stable' } | { modId: string }

const OPEN_SETTINGS_PANEL = 'open-settings-panel'
const MODS_REPAIRED = 'mods-repaired'

function send<T>(name: string, detail: T): void {
  window.dispatchEvent(new CustomEvent<T>(name, { detail }))
}

// Starts handling one event; answers the function that stops it.
function handle<T>(name: string, handler: (detail: T) => void): () => void {
  const listener = (event: Event) => handler((event as CustomEvent<T>).detail)
  window.addEventListener(name, listener)
  return () => window.removeEventListener(name, listener)
}

export function sendOpenSettingsPanel(detail: OpenSettingsPanelDetail = { tab: 'mods', reload: true }): void {
  send(OPEN_SETTINGS_PANEL, detail)
}

export function onOpenSettingsPanel(handler: (detail: OpenSettingsPanelDetail) => void): () => void {
  return handle(OPEN_SETTINGS_PANEL, handler)
}

export function sendModsRepaired(detail: ModsRepairedDetail): void {
  send(MODS_REPAIRED, detail)
}

export function onModsRepaired(handler: (detail: ModsRepairedDetail) => void): () => void {
  return handle(MODS_REPAIRED, handler)
}
