import { afterEach, describe, expect, it, vi } from 'vitest'
import { markModIssueDetected, takeModIssueDetected } from './modIssueFlag'
import { onModsRepaired, onOpenSettingsPanel, sendModsRepaired, sendOpenSettingsPanel } from './windowEvents'

afterEach(() => {
  vi.restoreAllMocks()
  window.localStorage.clear()
})

describe('window events', () => {
  it('carry their detail to every handler until it stops', () => {
    const opened = vi.fn()
    const repaired = vi.fn()
    const stopOpened = onOpenSettingsPanel(opened)
    const stopRepaired = onModsRepaired(repaired)
    sendOpenSettingsPanel()
    sendModsRepaired({ reason: 'scan_stable' })
    sendModsRepaired({ modId: 'hud' })
    stopOpened()
    stopRepaired()
    sendOpenSettingsPanel({ tab: 'system' })
    sendModsRepaired({ reason: 'scan_stable' })
    expect(opened.mock.calls).toEqual([[{ tab: 'mods', reload: true }]])
    expect(repaired.mock.calls).toEqual([[{ reason: 'scan_stable' }], [{ modId: 'hud' }]])
  })
})

describe('lastModIssueDetected', () => {
  it('is taken once after it was marked', () => {
    expect(takeModIssueDetected()).toBe(false)
    markModIssueDetected()
    expect(window.localStorage.getItem('lastModIssueDetected')).toBe('1')
    expect(takeModIssueDetected()).toBe(true)
    expect(takeModIssueDetected()).toBe(false)
  })

  it('ignores a storage that refuses', () => {
    vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new Error('denied')
    })
    expect(() => markModIssueDetected()).not.toThrow()
    expect(takeModIssueDetected()).toBe(false)
  })
})
