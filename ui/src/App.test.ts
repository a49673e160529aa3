import { afterEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, flushPromises, mount } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { useHostChannel } from './bridge'
import { FakeHost } from './bridge/fakeHost'
import App from './App.vue'
import SplashScreen from './components/SplashScreen.vue'
import { useAppStore } from './stores/app'

enableAutoUnmount(afterEach)

afterEach(() => {
  vi.useRealTimers()
  useHostChannel(null)
})

describe('App', () => {
  it('shows the splash screen until the check has found no update, then the main layout', async () => {
    vi.useFakeTimers()
    useHostChannel(
      new FakeHost()
        .answer('discord_init', () => false)
        .answer('discord_set_presence', () => false)
        .answer('plugin:updater|check', () => null),
    )
    const wrapper = mount(App, { global: { plugins: [createPinia()], stubs: { MainLayout: { template: '<div data-testid="main-layout" />' } } } })
    await flushPromises()
    expect(wrapper.get('[data-testid=splash-status]').text()).toBe('Sẵn sàng.')
    await vi.advanceTimersByTimeAsync(2000)
    expect(wrapper.find('[data-testid=splash-screen]').exists()).toBe(false)
    expect(wrapper.find('[data-testid=main-layout]').exists()).toBe(true)
  })
})

describe('SplashScreen', () => {
  it.each([
    [0, null, null],
    [42.4, '42% ', '42.4%'],
    [87.6, '88% ', '87.6%'],
    [100, null, null],
    [Number.POSITIVE_INFINITY, null, null],
  ])('with progress %s shows the bar text %j and fills the bar to %j', async (progress, text, filled) => {
    const pinia = createPinia()
    const wrapper = mount(SplashScreen, { global: { plugins: [pinia] } })
    useAppStore(pinia).setProgress(progress)
    await flushPromises()
    const percent = wrapper.find('.splash__percent')
    expect(percent.exists() ? percent.element.textContent : null).toBe(text)
    const bar = wrapper.find<HTMLElement>('.splash__bar')
    expect(bar.exists() ? bar.element.style.width : null).toBe(filled)
  })
})
