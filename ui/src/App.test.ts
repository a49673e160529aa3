import { afterEach, describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import App from './App.vue'
import { FakeHost } from './bridge/fakeHost'
import { useHostChannel } from './bridge'

afterEach(() => useHostChannel(null))

describe('App', () => {
  it('shows the product and creates the configuration folder when mounted', async () => {
    const host = new FakeHost().answer('ensure_config_dir_exists', () => null)
    useHostChannel(host)
    const wrapper = mount(App, { global: { plugins: [createPinia()] } })
    await flushPromises()
    expect(wrapper.get('[data-testid=product-name]').text()).toBe('Orlek Game Launcher')
    expect(wrapper.get('[data-testid=product-version]').text()).toBe('Version 1.1.2')
    expect(host.callsOf('ensure_config_dir_exists')).toHaveLength(1)
    expect(wrapper.get('[data-testid=config-status]').text()).toBe('Thư mục cấu hình đã sẵn sàng.')
  })

  it('shows the failure text when the folder cannot be made', async () => {
    const host = new FakeHost().answer('ensure_config_dir_exists', () => {
      throw 'Permission denied (os error 13)'
    })
    useHostChannel(host)
    const wrapper = mount(App, { global: { plugins: [createPinia()] } })
    await flushPromises()
    expect(wrapper.get('[data-testid=config-status]').text()).toContain('Permission denied (os error 13)')
  })

  it('sends the window controls to the host', async () => {
    const host = new FakeHost()
      .answer('ensure_config_dir_exists', () => null)
      .answer('plugin:window|close', () => null)
      .answer('plugin:window|minimize', () => null)
    useHostChannel(host)
    const wrapper = mount(App, { global: { plugins: [createPinia()] } })
    await wrapper.get('button[aria-label=Minimize]').trigger('click')
    await wrapper.get('button[aria-label=Close]').trigger('click')
    expect(host.calls.map((call) => call.cmd)).toContain('plugin:window|minimize')
    expect(host.calls.map((call) => call.cmd).at(-1)).toBe('plugin:window|close')
  })
})
