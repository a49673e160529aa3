import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import { useHostChannel } from '../bridge'
import { GAME_FOLDER, sampleCatalog } from '../settings/settingsFixture'
import { useGameStore } from '../stores/game'
import { installFakeLauncher, type FakeLauncher } from '../testing/fakeLauncher'
import SettingsButton from './SettingsButton.vue'

enableAutoUnmount(afterEach)

let launcher: FakeLauncher

beforeEach(() => {
  setActivePinia(createPinia())
  launcher = installFakeLauncher()
  launcher.files.set(launcher.configFile('local-game-state.json'), JSON.stringify({ installedPath: GAME_FOLDER, status: 'installed' }))
  launcher.host
    .answer('load_server_catalog', () => sampleCatalog())
    .answer('scan_local_mods', () => ({
      installed_mods: [
        { mod_id: 'hud', file_name: 'hud.asi', file_path: 'mods/hud.asi', file_hash: 'AA', status: 'active' },
        { mod_id: 'hud', file_name: 'hud.txd', file_path: 'mods/hud.txd', file_hash: 'BB', status: 'active' },
      ],
    }))
    .answer('verify_mod_integrity', () => ({ results: [] }))
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  useHostChannel(null)
  vi.restoreAllMocks()
  document.body.innerHTML = ''
})

async function mountButton() {
  const wrapper = mount(SettingsButton, { attachTo: document.body, global: { stubs: { Transition: false } } })
  await flushPromises()
  return wrapper
}

const inPage = (testId: string) => document.querySelector<HTMLElement>(`[data-testid="${testId}"]`)

describe('SettingsButton', () => {
  it('opens with the system tab, reports its state and shows the game folder', async () => {
    const wrapper = await mountButton()
    expect(inPage('settings-panel')).toBeNull()
    await wrapper.get('[data-testid="settings-button"]').trigger('click')
    expect(wrapper.emitted('panel-toggle')).toEqual([[true]])
    expect(inPage('settings-panel')?.textContent).toContain('Cài đặt hệ thống')
    expect(inPage('game-path')).toHaveProperty('value', GAME_FOLDER)
    expect(document.body.textContent).toContain('Khôi phục cài đặt gốc')
    inPage('settings-close')!.click()
    await flushPromises()
    expect(wrapper.emitted('panel-toggle')).toEqual([[true], [false]])
  })

  it('lists the catalog mods with their badges and one action each', async () => {
    const wrapper = await mountButton()
    await wrapper.get('[data-testid="settings-button"]').trigger('click')
    inPage('settings-tab-mods')!.click()
    await flushPromises()
    expect(inPage('mods-count')?.textContent).toBe('3 mod')
    const hud = inPage('mod-hud')!
    expect(hud.querySelector('[data-testid="mod-badge"]')?.textContent).toBe('Đã cài đầy đủ')
    expect(hud.querySelector('[data-testid="mod-remove"]')).not.toBeNull()
    const sound = inPage('mod-sound')!
    expect(sound.querySelector('[data-testid="mod-badge"]')?.textContent).toBe('Thiếu 1 file')
    expect(sound.textContent).toContain('CLEO Script: cleo/sound.cs (2 MB)')
    expect(sound.querySelector('[data-testid="mod-download"]')?.textContent?.trim()).toBe('Tải xuống')
  })

  it('disables the folder change and the recovery tools while a flow runs', async () => {
    const wrapper = await mountButton()
    useGameStore().flowRunning = true
    await wrapper.get('[data-testid="settings-button"]').trigger('click')
    const disabled = [...document.querySelectorAll<HTMLButtonElement>('[data-testid^="tool-"] button')].map((b) => b.disabled)
    expect(disabled).toEqual([true, true, true])
    expect(inPage('choose-folder')).toHaveProperty('disabled', true)
    useGameStore().flowRunning = false
    await flushPromises()
    expect(inPage('choose-folder')).toHaveProperty('disabled', false)
  })

  it('asks the factory reset questions in the page, and "Không" leaves everything', async () => {
    const wrapper = await mountButton()
    await wrapper.get('[data-testid="settings-button"]').trigger('click')
    inPage('tool-factory-reset')!.querySelector('button')!.click()
    await flushPromises()
    expect(inPage('confirm-message')?.textContent).toContain('Thư mục sẽ bị xóa: ' + GAME_FOLDER)
    inPage('confirm-no')!.click()
    await flushPromises()
    expect(inPage('confirm-dialog')).toBeNull()
    expect(launcher.host.callsOf('delete_game_folder')).toEqual([])
    expect(launcher.host.callsOf('clear_game_integrity_cache')).toEqual([])
  })
})
