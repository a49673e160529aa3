import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises } from '@vue/test-utils'
import * as bridge from '../bridge'
import { FakeHost } from '../bridge/fakeHost'
import { mountComposable } from '../testing/composable'
import { useListeners } from './useListeners'

let host: FakeHost
const listened = () => [...host.listening.values()].sort()

beforeEach(() => {
  host = new FakeHost()
  bridge.useHostChannel(host)
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

afterEach(() => {
  bridge.useHostChannel(null)
  vi.restoreAllMocks()
})

describe('the listeners of a component', () => {
  it('stops every listener it keeps when the component unmounts', async () => {
    const pageListener = vi.fn()
    const { result: listeners, unmount } = mountComposable(() => useListeners())
    void listeners.keep(bridge.listen('download-progress', () => {}))
    void listeners.keep(bridge.listen('download-finished', () => {}))
    listeners.add(pageListener)
    await flushPromises()
    expect(listened()).toEqual(['download-finished', 'download-progress'])
    unmount()
    await flushPromises()
    expect(listened()).toEqual([])
    expect(pageListener).toHaveBeenCalledTimes(1)
  })

  it('stops a host listener at once when the host answers its registration after the unmount', async () => {
    let answer: (id: number) => void = () => {}
    host.answer('plugin:event|listen', (args) => {
      host.listening.set(7, String(args.event))
      return new Promise<number>((resolve) => (answer = resolve))
    })
    const { result: listeners, unmount } = mountComposable(() => useListeners())
    const kept = listeners.keep(bridge.listen('extract-progress', () => {}))
    unmount()
    answer(7)
    await kept
    expect(listened()).toEqual([])
  })

  it('logs a registration the host refuses and keeps the others', async () => {
    const { result: listeners, unmount } = mountComposable(() => useListeners())
    host.answer('plugin:event|listen', () => {
      throw 'event plugin missing'
    })
    await listeners.keep(bridge.listen('download-progress', () => {}))
    expect(console.error).toHaveBeenCalledWith('Không thể lắng nghe sự kiện tiến trình:', 'event plugin missing')
    const stop = vi.fn(async () => {})
    await listeners.keep(Promise.resolve(stop))
    unmount()
    expect(stop).toHaveBeenCalledTimes(1)
  })

  it('goes on stopping the others when one stop fails', async () => {
    const { result: listeners, unmount } = mountComposable(() => useListeners())
    const failing = vi.fn(() => Promise.reject(new Error('host gone')))
    const after = vi.fn()
    listeners.add(failing)
    listeners.add(after)
    unmount()
    await flushPromises()
    expect([failing.mock.calls.length, after.mock.calls.length]).toEqual([1, 1])
  })
})
