// Opening and closing the settings panel, the main view's requests to open it, and its start-up.
import { onOpenSettingsPanel, type OpenSettingsPanelDetail } from '../signals/windowEvents'
import { takeModIssueDetected } from '../signals/modIssueFlag'
import type { SettingsContext } from './context'
import { loadInstalledMods, loadServerCatalog } from './modActions'

export function setPanelOpen(ctx: Pick<SettingsContext, 'panel' | 'panelToggled'>, open: boolean): void {
  // A question left open when the panel closes is answered no.
  if (!open) ctx.panel.confirmation?.answer(false)
  ctx.panel.isPanelOpen = open
  ctx.panelToggled(open)
}

// Reloads the mods for the panel and remembers that it did.
function reloadModsForPanel(ctx: SettingsContext): Promise<void> {
  ctx.panel.hasReloadedModsOnce = true
  return loadInstalledMods(ctx)
}

// The gear: opens or closes the panel. The first opening on the mods tab reloads the mods.
export async function togglePanel(ctx: SettingsContext): Promise<void> {
  setPanelOpen(ctx, !ctx.panel.isPanelOpen)
  if (ctx.panel.isPanelOpen && ctx.panel.activeTab === 'mods' && !ctx.panel.hasReloadedModsOnce) {
    await reloadModsForPanel(ctx)
  }
}

// `open-settings-panel`: opens the panel, on the named tab, and reloads the mods when asked to.
export async function openSettingsPanel(ctx: SettingsContext, detail: OpenSettingsPanelDetail | null | undefined): Promise<void> {
  setPanelOpen(ctx, true)
  if (detail?.tab) ctx.panel.activeTab = detail.tab
  if (detail?.reload === true) await reloadModsForPanel(ctx)
}

// Requests that arrive together are handled as one: the last tab named wins, and one reload serves all.
function mergeRequests(pending: OpenSettingsPanelDetail | null, next: OpenSettingsPanelDetail | null | undefined) {
  return {
    tab: next?.tab ?? pending?.tab,
    reload: (pending?.reload ?? false) || next?.reload === true,
  }
}

export interface SettingsPanelRun {
  // Resolves once the start-up loads and the requests kept meanwhile have been handled.
  ready: Promise<void>
  // Stops listening to the main view's requests.
  stop: () => void
}

// The panel's start-up, once when the main layout is shown. It listens to `open-settings-panel` from
// the first moment, but handles a request only once the state file, the catalog and the mods have
// loaded, so that the reload it asks for sees them; a request that arrives meanwhile is kept. A start
// after a launch that found mod problems opens the panel on the mods tab, once.
export function startSettingsPanel(ctx: SettingsContext): SettingsPanelRun {
  let started = false
  let pending: OpenSettingsPanelDetail | null = null
  const stop = onOpenSettingsPanel((detail) => {
    if (started) void openSettingsPanel(ctx, detail)
    else pending = mergeRequests(pending, detail)
  })

  const ready = (async () => {
    await ctx.game.loadLocalState()
    ctx.panel.manualPath = ctx.game.localState.installedPath ?? ''
    try {
      await loadServerCatalog(ctx)
      await loadInstalledMods(ctx)
    } catch (error) {
      console.error('Error during initialization:', error)
    }
    if (takeModIssueDetected()) pending = mergeRequests(pending, { tab: 'mods', reload: true })
    started = true
    if (pending) await openSettingsPanel(ctx, pending)
  })()
  return { ready, stop }
}
