import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useHostChannel } from '../bridge'
import { installFakeLauncher, type FakeLauncher } from '../testing/fakeLauncher'
import { useUserStore } from './user'

let launcher: FakeLauncher
const configFile = () => launcher.configFile('launcher-config.json')
const written = () => JSON.parse(launcher.files.get(configFile())!)

beforeEach(() => {
  setActivePinia(createPinia())
  launcher = installFakeLauncher()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  useHostChannel(null)
  vi.restoreAllMocks()
})

describe('loadConfig', () => {
  it('prefills a remembered nickname with the remember toggle on', async () => {
    launcher.files.set(configFile(), '{"savedAccounts": ["Ann", "Bo"], "rememberedAccount": "Bo"}')
    const user = useUserStore()
    await user.loadConfig()
    expect(user.$state).toEqual({ savedAccounts: ['Ann', 'Bo'], rememberedAccount: 'Bo', currentAccount: 'Bo', rememberMe: true })
  })

  it('changes nothing when there is no file', async () => {
    const user = useUserStore()
    user.currentAccount = 'typed'
    await user.loadConfig()
    expect(user.currentAccount).toBe('typed')
    expect(launcher.host.callsOf('ensure_config_dir_exists')).toHaveLength(1)
  })

  it.each([
    ['not JSON', '{"savedAccounts": ['],
    ['an array', '["Ann"]'],
  ])('empties the lists for a file that is %s and keeps the field', async (_label, text) => {
    launcher.files.set(configFile(), text)
    const user = useUserStore()
    user.savedAccounts = ['old']
    user.currentAccount = 'typed'
    user.rememberMe = true
    await user.loadConfig()
    expect(user.$state).toEqual({ savedAccounts: [], rememberedAccount: '', currentAccount: 'typed', rememberMe: true })
    expect(console.warn).toHaveBeenCalledWith('Không thể đọc hoặc phân tích file cấu hình tài khoản:', expect.anything())
  })

  it.each([
    ['a list with a number', '{"savedAccounts": ["Ann", 7], "rememberedAccount": 5}'],
    ['a text instead of a list', '{"savedAccounts": "Ann", "rememberedAccount": null}'],
  ])('counts keys of the wrong type as empty (%s), so a launch can still add the nickname', async (_label, text) => {
    launcher.files.set(configFile(), text)
    const user = useUserStore()
    await user.loadConfig()
    expect(user.savedAccounts).toEqual([])
    expect(user.rememberedAccount).toBe('')
    user.currentAccount = 'Ann'
    await user.addCurrentAccount()
    expect(written().savedAccounts).toEqual(['Ann'])
  })
})

describe('addCurrentAccount and deleteAccount', () => {
  it('saves the trimmed nickname while the remembered one keeps its blanks', async () => {
    const user = useUserStore()
    user.currentAccount = '  Ann_1  '
    user.rememberMe = true
    await user.addCurrentAccount()
    expect(launcher.files.get(configFile())).toBe('{\n  "savedAccounts": [\n    "Ann_1"\n  ],\n  "rememberedAccount": "  Ann_1  "\n}')
  })

  it('keeps nicknames that differ only in letter case apart and never adds one twice', async () => {
    const user = useUserStore()
    for (const nickname of ['Ann', 'ann', 'Ann', '   ']) {
      user.currentAccount = nickname
      await user.addCurrentAccount()
    }
    expect(written()).toEqual({ savedAccounts: ['Ann', 'ann'], rememberedAccount: '' })
    expect(launcher.host.callsOf('plugin:fs|write_text_file')).toHaveLength(4)
  })

  it('deleting the remembered nickname while another is entered makes that other one remembered', async () => {
    launcher.files.set(configFile(), '{"savedAccounts": ["Ann", "Bo"], "rememberedAccount": "Ann"}')
    const user = useUserStore()
    await user.loadConfig()
    user.currentAccount = 'Bo'
    await user.deleteAccount('Ann')
    expect(user.rememberedAccount).toBe('')
    expect(written()).toEqual({ savedAccounts: ['Bo'], rememberedAccount: 'Bo' })
  })

  it('deleting the nickname in the field clears it', async () => {
    const user = useUserStore()
    user.savedAccounts = ['Ann', 'Ann', 'Bo']
    user.currentAccount = 'Ann'
    user.rememberMe = true
    await user.deleteAccount('Ann')
    expect(user.currentAccount).toBe('')
    expect(written()).toEqual({ savedAccounts: ['Bo'], rememberedAccount: '' })
  })
})
