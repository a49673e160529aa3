import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia, setActivePinia } from 'pinia'
import InstallMenu from '../components/InstallMenu.vue'
import type { DriveInfo } from '../backend/types'
import { useHostChannel } from '../bridge'
import { useGameStore, type GameStore } from '../stores/game'
import { installFakeLauncher, type FakeLauncher } from '../testing/fakeLauncher'
import { sampleManifest } from '../testing/gameFixtures'
import {
  browseExistingFolder,
  chooseDefaultPreset,
  confirmInstallMenu,
  createInstallMenuState,
  loadDrives,
  refreshSuggestedPath,
  type InstallMenuState,
} from './installMenu'

const GiB = 1024 ** 3
const HOME = '/home/player'
const DRIVES: DriveInfo[] = [
  { letter: '/', space: 40 * GiB, total: 100 * GiB, is_ssd: false, label: '' },
  { letter: '/home', space: 20 * GiB, total: 200 * GiB, is_ssd: true, label: 'home' },
  { letter: '/media/player/DATA', space: 1 * GiB, total: 8 * GiB, is_ssd: false, label: 'DATA' },
]

let launcher: FakeLauncher
let game: GameStore

beforeEach(() => {
  setActivePinia(createPinia())
  launcher = installFakeLauncher()
  launcher.host
    .answer('get_drives_info', () => DRIVES)
    .answer('plugin:path|resolve_directory', (args) => (args.directory === 'Home' ? HOME : '/home/player/.config/com.launcher.orlek'))
  game = useGameStore()
  game.mergeManifest(sampleManifest())
})

afterEach(async () => {
  await game.saveLocalState()
  useHostChannel(null)
  vi.restoreAllMocks()
})

function recordedEvents() {
  const sent: string[] = []
  return { sent, events: { close: () => sent.push('close'), proceed: () => sent.push('proceed'), verify: () => sent.push('verify') } }
}

async function loadedMenu(): Promise<InstallMenuState> {
  const state = createInstallMenuState()
  await loadDrives(state)
  chooseDefaultPreset(state, game)
  await refreshSuggestedPath(state, game)
  return state
}

describe('the install dialog, new game', () => {
  it('picks the SSD and the default preset and suggests a folder in the home folder on its volume', async () => {
    const state = await loadedMenu()
    expect([state.isLoading, state.error, state.selectedDrive, state.selectedPresetId]).toEqual([false, null, '/home', 'standard'])
    expect(state.suggestedInstallPath).toBe(`${HOME}/orlek-sa`)
  })

  it('suggests the mount path joined with the game id on another volume, and ORLEK without a usable id', async () => {
    const state = await loadedMenu()
    state.selectedDrive = '/media/player/DATA'
    await refreshSuggestedPath(state, game)
    expect(state.suggestedInstallPath).toBe('/media/player/DATA/orlek-sa')
    game.remoteState.gameData!.id = '../up'
    await refreshSuggestedPath(state, game)
    expect(state.suggestedInstallPath).toBe('/media/player/DATA/ORLEK')
  })

  it('keeps the dialog usable when the drive list cannot be read', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    launcher.host.answer('get_drives_info', () => {
      throw 'no volumes'
    })
    const state = await loadedMenu()
    expect([state.isLoading, state.error, state.selectedDrive, state.suggestedInstallPath]).toEqual([false, 'Không thể tải danh sách ổ đĩa.', '', ''])
    expect(console.error).toHaveBeenCalledWith('Lỗi khi lấy thông tin ổ đĩa:', 'no volumes')
    const { sent, events } = recordedEvents()
    await confirmInstallMenu(state, game, events)
    expect([state.errMsg, sent]).toEqual(['Vui lòng chọn ổ đĩa.', []])
  })

  it('stores the preset and the folder, then closes before it proceeds', async () => {
    const state = await loadedMenu()
    state.selectedDrive = '/'
    const { sent, events } = recordedEvents()
    await confirmInstallMenu(state, game, events)
    expect(sent).toEqual(['close', 'proceed'])
    expect(game.localState).toMatchObject({ installedPath: '/orlek-sa', selectedGraphicsPreset: 'standard' })
    expect(state.busy).toBe(false)
  })

  it('asks for a preset when none is chosen', async () => {
    const state = await loadedMenu()
    state.selectedPresetId = ''
    const { sent, events } = recordedEvents()
    await confirmInstallMenu(state, game, events)
    expect([state.errMsg, sent]).toEqual(['Vui lòng chọn cấu hình đồ hoạ.', []])
  })
})

describe('the install dialog, existing game', () => {
  it('takes the picked folder, then stores it trimmed with the status verifying before it asks for the check', async () => {
    const state = await loadedMenu()
    state.mode = 'existing'
    launcher.host.answer('select_folder_dialog', () => '  /games/GTA San Andreas ')
    await browseExistingFolder(state)
    expect(launcher.host.callsOf('select_folder_dialog')[0].args).toEqual({ title: 'Chọn thư mục game hiện có' })
    const { sent, events } = recordedEvents()
    await confirmInstallMenu(state, game, events)
    expect(sent).toEqual(['close', 'verify'])
    expect(game.localState).toMatchObject({ installedPath: '/games/GTA San Andreas', status: 'verifying' })
  })

  it.each([
    ['a cancelled picker', () => null, '', ''],
    ['a blank answer', () => '  ', '', ''],
    [
      'a refused picker',
      () => {
        throw 'no display'
      },
      '',
      'no display',
    ],
    [
      'a refusal without a text',
      () => {
        throw ''
      },
      '',
      'Không thể mở hộp thoại chọn thư mục.',
    ],
  ])('keeps the folder after %s', async (_, answer, folder, errMsg) => {
    const state = createInstallMenuState()
    launcher.host.answer('select_folder_dialog', answer)
    await browseExistingFolder(state)
    expect([state.existingPath, state.errMsg, state.busy]).toEqual([folder, errMsg, false])
  })

  it('asks for a folder when none is chosen', async () => {
    const state = createInstallMenuState()
    state.mode = 'existing'
    const { sent, events } = recordedEvents()
    await confirmInstallMenu(state, game, events)
    expect([state.errMsg, sent]).toEqual(['Vui lòng chọn thư mục game hiện có.', []])
  })
})

describe('InstallMenu', () => {
  it('shows the presets with the space rule, the drives as mount paths and the suggested folder', async () => {
    const wrapper = mount(InstallMenu, { global: { plugins: [createPinia()] } })
    // The component's own store is a fresh one: give it the manifest.
    useGameStore().mergeManifest(sampleManifest())
    await flushPromises()

    expect(wrapper.findAll('[data-testid=drive]').map((button) => [button.text(), button.attributes('title')])).toEqual([
      ['/', '40 GB trống / 0.1 TB | HDD'],
      ['/home', '20 GB trống / 0.2 TB | SSD'],
      ['/media/player/DATA', '1 GB trống / 8 GB | HDD'],
    ])
    expect(wrapper.get('[data-testid=drive-facts]').text()).toBe('SSD (khuyến dùng) Dung lượng khả dụng: 20 GB / 0.2 TB')
    expect(wrapper.get('[data-testid=install-path]').text()).toBe(`Đường dẫn cài đặt: ${HOME}/orlek-sa`)
    const standard = wrapper.get('[data-testid=preset-standard]')
    expect(standard.text()).toContain('Mặc định')
    expect(standard.text()).toContain('Size cài đặt: 5.86 KB')
    expect(standard.text()).toContain('Yêu cầu RAM: 0 MB')
    expect(standard.text()).toContain('Cấu hình tối ưu')

    // On a drive with 1 GiB free nothing fits: the cards are locked and say what is missing.
    await wrapper.findAll('[data-testid=drive]')[2].trigger('click')
    await flushPromises()
    const low = wrapper.get('[data-testid=preset-low]')
    expect(low.text()).toContain('Không đủ dung lượng')
    expect(low.text()).toContain('Cần thêm 1 GB trên ổ /media/player/DATA')
    await low.trigger('click')
    expect(wrapper.get('[data-testid=preset-standard]').attributes('aria-pressed')).toBe('true')
    expect(wrapper.get('[data-testid=install-path]').text()).toBe('Đường dẫn cài đặt: /media/player/DATA/orlek-sa')

    // The default preset stays confirmable even where it does not fit.
    await wrapper.get('[data-testid=install-confirm]').trigger('click')
    await flushPromises()
    expect(wrapper.emitted()).toMatchObject({ close: [[]], proceed: [[]] })
    wrapper.unmount()
  })

  it('closes from the header, the backdrop and "Huỷ"', async () => {
    const wrapper = mount(InstallMenu, { global: { plugins: [createPinia()] } })
    await flushPromises()
    await wrapper.get('button[aria-label="Đóng"]').trigger('click')
    await wrapper.get('[data-testid=install-menu]').trigger('click')
    await wrapper
      .findAll('button')
      .find((button) => button.text() === 'Huỷ')!
      .trigger('click')
    expect(wrapper.emitted('close')).toHaveLength(3)
    wrapper.unmount()
  })
})
