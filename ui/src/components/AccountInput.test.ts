import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils'
import { createPinia, setActivePinia, type Pinia } from 'pinia'
import { useHostChannel } from '../bridge'
import { accountsMatching, checkNickname } from '../flows/account'
import { installFakeLauncher, type FakeLauncher } from '../testing/fakeLauncher'
import AccountInput from './AccountInput.vue'

let launcher: FakeLauncher
let pinia: Pinia
let wrapper: VueWrapper | null = null

const configFile = () => launcher.configFile('launcher-config.json')
const savedConfig = () => JSON.parse(launcher.files.get(configFile()) ?? 'null')

async function showDialog(config?: object) {
  if (config) launcher.files.set(configFile(), JSON.stringify(config))
  wrapper = mount(AccountInput, { props: { modelValue: true }, global: { plugins: [pinia] }, attachTo: document.body })
  await flushPromises()
  return wrapper
}

const field = () => wrapper!.get<HTMLInputElement>('[data-testid=account-field]')
const entries = () => wrapper!.findAll('[data-testid=account-entry]').map((entry) => entry.text())

beforeEach(() => {
  pinia = createPinia()
  setActivePinia(pinia)
  launcher = installFakeLauncher()
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  wrapper?.unmount()
  wrapper = null
  useHostChannel(null)
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('checkNickname', () => {
  const LETTERS_ONLY = 'Tên tài khoản chỉ được dùng chữ, số, dấu gạch dưới và không có dấu cách!'
  it.each([
    ['Ann_92', { nickname: 'Ann_92' }],
    ['  Ann_92\t', { nickname: 'Ann_92' }],
    ['_', { nickname: '_' }],
    ['', { error: 'Vui lòng nhập tên tài khoản.' }],
    ['   ', { error: 'Vui lòng nhập tên tài khoản.' }],
    ['Nguyễn', { error: LETTERS_ONLY }],
    ['Ann Lee', { error: LETTERS_ONLY }],
    ['Ann-Lee', { error: LETTERS_ONLY }],
    ['Ann.Lee', { error: LETTERS_ONLY }],
  ])('%j gives %j', (text, expected) => {
    expect(checkNickname(text)).toEqual(expected)
  })

  it('offers the saved accounts that contain the typed text in any letter case', () => {
    expect(accountsMatching(['Annie', 'JoAN', 'Bob'], 'an')).toEqual(['Annie', 'JoAN'])
    expect(accountsMatching(['Annie', 'Bob'], '')).toEqual(['Annie', 'Bob'])
  })
})

describe('AccountInput', () => {
  it('loads the account file when shown: the remembered nickname in the focused field, the list open', async () => {
    await showDialog({ savedAccounts: ['Ann', 'Bob'], rememberedAccount: 'Bob' })
    expect(field().element.value).toBe('Bob')
    expect(document.activeElement).toBe(field().element)
    expect(wrapper!.get<HTMLInputElement>('[data-testid=remember-toggle]').element.checked).toBe(true)
    // The field already holds the only match: the list has nothing to offer until the text changes.
    expect(entries()).toEqual([])
    await field().setValue('')
    expect(entries()).toEqual(['Ann', 'Bob'])
  })

  it('shows no list without saved accounts', async () => {
    await showDialog()
    expect(wrapper!.find('[data-testid=account-list]').exists()).toBe(false)
    expect(wrapper!.get('#account-input-field').attributes()).toMatchObject({
      placeholder: 'Nhập tên tài khoản của bạn',
      autocomplete: 'off',
    })
  })

  it('filters the list as the player types and closes it a moment after the field is left', async () => {
    vi.useFakeTimers()
    await showDialog({ savedAccounts: ['Annie', 'JoAN', 'Bob'], rememberedAccount: '' })
    await field().setValue('aN')
    expect(entries()).toEqual(['Annie', 'JoAN'])
    await field().trigger('blur')
    await vi.advanceTimersByTimeAsync(149)
    expect(entries()).toEqual(['Annie', 'JoAN'])
    await vi.advanceTimersByTimeAsync(1)
    expect(entries()).toEqual([])
    await field().trigger('focus')
    expect(entries()).toEqual(['Annie', 'JoAN'])
  })

  it('puts a pressed entry into the field and deletes an entry with its × without choosing it', async () => {
    await showDialog({ savedAccounts: ['Ann', 'Bob'], rememberedAccount: '' })
    await wrapper!.findAll('[data-testid=account-entry]')[1].trigger('click')
    expect(field().element.value).toBe('Bob')
    expect(wrapper!.find('[data-testid=account-list]').exists()).toBe(false)

    await field().setValue('')
    await wrapper!.findAll('button[aria-label="Xóa tài khoản"]')[0].trigger('click')
    await flushPromises()
    expect(entries()).toEqual(['Bob'])
    expect(field().element.value).toBe('')
    expect(savedConfig()).toEqual({ savedAccounts: ['Bob'], rememberedAccount: '' })
  })

  it.each<[string, string[], string, string[]]>([
    ['the typed text is the only match', ['Annie', 'Bob'], 'Annie', []],
    ['it only starts the only match', ['Annie', 'Bob'], 'Ann', ['Annie']],
    ['it equals one of two matches', ['Ann', 'Annie'], 'Ann', ['Ann', 'Annie']],
    ['it differs from the only match in letter case', ['Annie'], 'annie', ['Annie']],
  ])('shows the list when %s as it should', async (_case, savedAccounts, typed, shown) => {
    await showDialog({ savedAccounts, rememberedAccount: '' })
    await field().setValue(typed)
    expect(entries()).toEqual(shown)
  })

  it.each<[string, string]>([
    ['the remember toggle', '.account__remember'],
    ['the play button', '[data-testid=account-submit]'],
  ])('closes the list when %s is pressed, once the press ends', async (_control, selector) => {
    vi.useFakeTimers()
    await showDialog({ savedAccounts: ['Ann', 'Bob', 'Cid'], rememberedAccount: '' })
    expect(entries()).toHaveLength(3)
    const control = wrapper!.get(selector)
    await control.trigger('mousedown')
    await field().trigger('blur')
    // The list stays where it is until the press ends, so the control does not move under it.
    await vi.advanceTimersByTimeAsync(1000)
    expect(entries()).toHaveLength(3)
    await control.trigger('mouseup')
    expect(entries()).toEqual([])
  })

  it('closes the list when the toggle changes from the keyboard, or the form is sent with Enter', async () => {
    await showDialog({ savedAccounts: ['Ann', 'Bob'], rememberedAccount: '' })
    await wrapper!.get('[data-testid=remember-toggle]').setValue(true)
    expect(entries()).toEqual([])
    await field().trigger('focus')
    expect(entries()).toEqual(['Ann', 'Bob'])
    await wrapper!.get('form').trigger('submit')
    expect(entries()).toEqual([])
  })

  it('refuses a bad nickname with the focus back in the field', async () => {
    await showDialog()
    await field().setValue('Ann Lee')
    await wrapper!.get('form').trigger('submit')
    await flushPromises()
    expect(wrapper!.get('[data-testid=account-error]').text()).toBe('Tên tài khoản chỉ được dùng chữ, số, dấu gạch dưới và không có dấu cách!')
    expect(document.activeElement).toBe(field().element)
    expect(wrapper!.emitted('launch')).toBeUndefined()
    expect(launcher.files.has(configFile())).toBe(false)
  })

  it('saves the trimmed nickname, then sends launch and closes', async () => {
    await showDialog({ savedAccounts: ['Ann'], rememberedAccount: '' })
    await field().setValue('  New_Player ')
    await wrapper!.get('[data-testid=remember-toggle]').setValue(true)
    await wrapper!.get('[data-testid=account-submit]').trigger('click')
    await flushPromises()
    expect(wrapper!.emitted('launch')).toEqual([['New_Player']])
    expect(wrapper!.emitted('update:modelValue')).toEqual([[false]])
    expect(wrapper!.emitted('close')).toHaveLength(1)
    expect(savedConfig()).toEqual({ savedAccounts: ['Ann', 'New_Player'], rememberedAccount: '  New_Player ' })
  })

  it('closes on Escape and on the backdrop, sending close', async () => {
    await showDialog()
    await field().trigger('keydown', { key: 'Escape' })
    await wrapper!.get('[data-testid=account-dialog]').trigger('click')
    expect(wrapper!.emitted('close')).toHaveLength(2)
    expect(wrapper!.emitted('launch')).toBeUndefined()
  })

  it('empties its error and reloads the file each time it is shown again', async () => {
    await showDialog()
    await wrapper!.get('form').trigger('submit')
    expect(wrapper!.find('[data-testid=account-error]').text()).toBe('Vui lòng nhập tên tài khoản.')
    await wrapper!.setProps({ modelValue: false })
    launcher.files.set(configFile(), JSON.stringify({ savedAccounts: ['Zed'], rememberedAccount: 'Zed' }))
    await wrapper!.setProps({ modelValue: true })
    await flushPromises()
    expect(wrapper!.find('[data-testid=account-error]').exists()).toBe(false)
    expect(field().element.value).toBe('Zed')
  })
})
