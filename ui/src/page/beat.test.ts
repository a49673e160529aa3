import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, mount } from '@vue/test-utils'
import { defineComponent, h, ref } from 'vue'
import { BEAT_MS, useBeat } from './beat'
import { restorePageVisibility, setPageVisibility } from '../testing/pageVisibility'

enableAutoUnmount(afterEach)

// jsdom has no Web Animations: each element's animate is a spy.
const animate = vi.fn()
const active = ref(true)
const Dot = defineComponent(() => {
  const dot = ref<HTMLElement | null>(null)
  useBeat(dot, active)
  return () => h('span', { ref: dot, onVnodeMounted: ({ el }) => Object.assign(el as HTMLElement, { animate }) })
})

beforeEach(() => {
  vi.useFakeTimers()
  animate.mockClear()
  active.value = true
})
afterEach(() => {
  vi.useRealTimers()
  restorePageVisibility()
})

describe('useBeat', () => {
  it('pulses once per beat while active, and stops when no longer active', async () => {
    mount(Dot)
    expect(animate).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(BEAT_MS * 2)
    expect(animate).toHaveBeenCalledTimes(3)
    active.value = false
    await vi.advanceTimersByTimeAsync(BEAT_MS * 3)
    expect(animate).toHaveBeenCalledTimes(3)
    active.value = true
    await vi.advanceTimersByTimeAsync(0)
    expect(animate).toHaveBeenCalledTimes(4)
  })

  it('rests while the page is hidden and beats again when it is shown', async () => {
    mount(Dot)
    setPageVisibility('hidden')
    await vi.advanceTimersByTimeAsync(BEAT_MS * 3)
    expect(animate).toHaveBeenCalledTimes(1)
    setPageVisibility('visible')
    await vi.advanceTimersByTimeAsync(BEAT_MS)
    expect(animate).toHaveBeenCalledTimes(3)
  })

  it('stops beating when its component is gone', async () => {
    const wrapper = mount(Dot)
    wrapper.unmount()
    await vi.advanceTimersByTimeAsync(BEAT_MS * 3)
    expect(animate).toHaveBeenCalledTimes(1)
  })
})
