import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useHostChannel } from '../bridge'
import { markModIssueDetected } from '../signals/modIssueFlag'
import { sendOpenSettingsPanel } from '../signals/windowEvents'
import { openSettingsPanel, startSettingsPanel, togglePanel, type SettingsPanelRun } from './panel'
import { GAME_FOLDER, sampleCatalog, settingsFixture, type SettingsFixture } from './settingsFixture'

let f: SettingsFixture
let run: SettingsPanelRun | null

beforeEach(() => {
  f = settingsFixture({ installedPath: null })
  f.launcher.files.set(f.launcher.configFile('local-game-state.json'), JSON.stringify({ installedPath: GAME_FOLDER, status: 'installed' }))
  f.launcher.host
    .answer('load_server_catalog', () => sampleCatalog())
    .answer('scan_local_mods', () => ({ installed_mods: [] }))
    .answer('verify_mod_integrity', () => ({ results: [] }))
  run = null
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  run?.stop()
  useHostChannel(null)
  vi.restoreAllMocks()
  window.localStorage.clear()
})

const commands = () => f.launcher.host.calls.map((call) => call.cmd).filter((cmd) => !cmd.startsWith('plugin:'))

describe('start-up', () => {
  it('reads the state file, then loads the catalog and the mods, with the panel closed', async () => {
    run = startSettingsPanel(f.ctx)
    await run.ready
    expect(f.ctx.panel.manualPath).toBe(GAME_FOLDER)
    expect(commands()).toEqual(['load_server_catalog', 'scan_local_mods', 'verify_mod_integrity'])
    expect(f.ctx.mods.serverCatalog).toEqual(sampleCatalog())
    expect(f.ctx.panel.isPanelOpen).toBe(false)
    expect(f.panelToggled).not.toHaveBeenCalled()
    expect(f.sendModsRepaired).toHaveBeenCalledWith({ reason: 'scan_stable' })
  })

  it('skips the mods load when the catalog fails', async () => {
    f.launcher.host.answer('load_server_catalog', () => {
      throw 'Failed to fetch server catalog: connection refused'
    })
    run = startSettingsPanel(f.ctx)
    await run.ready
    expect(commands()).toEqual(['load_server_catalog'])
    expect(console.error).toHaveBeenCalledWith('Error during initialization:', 'Failed to fetch server catalog: connection refused')
  })

  it('keeps a request sent during the loads and handles it once they have finished', async () => {
    let finishCatalog: () => void = () => {}
    f.launcher.host.answer('load_server_catalog', () => new Promise((resolve) => (finishCatalog = () => resolve(sampleCatalog()))))
    run = startSettingsPanel(f.ctx)
    sendOpenSettingsPanel({ tab: 'mods', reload: true })
    await vi.waitFor(() => expect(commands()).toEqual(['load_server_catalog']))
    expect(f.ctx.panel.isPanelOpen).toBe(false)
    finishCatalog()
    await run.ready
    expect(f.ctx.panel).toMatchObject({ isPanelOpen: true, activeTab: 'mods', hasReloadedModsOnce: true })
    expect(f.panelToggled.mock.calls).toEqual([[true]])
    // The start-up load, then the reload the request asked for.
    expect(f.launcher.host.callsOf('scan_local_mods')).toHaveLength(2)
  })

  it('handles a later request at once', async () => {
    run = startSettingsPanel(f.ctx)
    await run.ready
    sendOpenSettingsPanel({ tab: 'system' })
    expect(f.ctx.panel).toMatchObject({ isPanelOpen: true, activeTab: 'system', hasReloadedModsOnce: false })
    run.stop()
    f.ctx.panel.isPanelOpen = false
    sendOpenSettingsPanel()
    expect(f.ctx.panel.isPanelOpen).toBe(false)
  })

  it('opens on the mods tab once after a launch that found mod problems', async () => {
    markModIssueDetected()
    run = startSettingsPanel(f.ctx)
    await run.ready
    expect(f.ctx.panel).toMatchObject({ isPanelOpen: true, activeTab: 'mods', hasReloadedModsOnce: true })
    expect(f.launcher.host.callsOf('scan_local_mods')).toHaveLength(2)
    expect(window.localStorage.getItem('lastModIssueDetected')).toBeNull()
    run.stop()

    const next = settingsFixture()
    next.launcher.host.answer('load_server_catalog', () => ({ version: '1', mods: {} }))
    run = startSettingsPanel(next.ctx)
    await run.ready
    expect(next.ctx.panel.isPanelOpen).toBe(false)
  })
})

describe('the gear', () => {
  it('toggles the panel and reloads the mods the first time it opens on the mods tab', async () => {
    f.game.localState.installedPath = GAME_FOLDER
    await togglePanel(f.ctx)
    expect(f.launcher.host.callsOf('scan_local_mods')).toEqual([])
    await togglePanel(f.ctx)
    f.ctx.panel.activeTab = 'mods'
    await togglePanel(f.ctx)
    await togglePanel(f.ctx)
    await togglePanel(f.ctx)
    expect(f.panelToggled.mock.calls).toEqual([[true], [false], [true], [false], [true]])
    expect(f.launcher.host.callsOf('scan_local_mods')).toHaveLength(1)
  })

  it('opens for a request without a detail, keeping the tab', async () => {
    f.ctx.panel.activeTab = 'mods'
    await openSettingsPanel(f.ctx, null)
    expect(f.ctx.panel).toMatchObject({ isPanelOpen: true, activeTab: 'mods', hasReloadedModsOnce: false })
  })
})
