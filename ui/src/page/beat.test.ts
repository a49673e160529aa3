import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, ref } from 'vue'
import { BEAT_MS, DIM_MS, DIM_OPACITY, useBeat } from './beat'
import { restorePageVisibility, setPageVisibility } from '../testing/pageVisibility'

enableAutoUnmount(afterEach)

const active = ref(true)
const Dot = defineComponent(() => {
  const dot = ref<HTMLElement | null>(null)
  useBeat(dot, active)
  return () => h('span', { ref: dot })
})

// The element's opacity at each step of `times`: what a user would see of the beat.
async function opacities(wrapper: VueWrapper, times: number[]): Promise<string[]> {
  const seen: string[] = []
  let now = 0
  for (const time of times) {
    await vi.advanceTimersByTimeAsync(time - now)
    now = time
    seen.push((wrapper.element as HTMLElement).style.opacity)
  }
  return seen
}

beforeEach(() => {
  vi.useFakeTimers()
  active.value = true
})
afterEach(() => {
  vi.useRealTimers()
  restorePageVisibility()
})

describe('useBeat', () => {
  it('dims once per beat for a moment while active, and rests bright when no longer active', async () => {
    const wrapper = mount(Dot)
    const beat = [0, DIM_MS - 1, DIM_MS, BEAT_MS - 1, BEAT_MS, BEAT_MS + DIM_MS]
    expect(await opacities(wrapper, beat)).toEqual([DIM_OPACITY, DIM_OPACITY, '', '', DIM_OPACITY, ''])
    await vi.advanceTimersByTimeAsync(BEAT_MS - DIM_MS)
    active.value = false
    await vi.advanceTimersByTimeAsync(0)
    expect((wrapper.element as HTMLElement).style.opacity).toBe('')
    expect(await opacities(wrapper, [BEAT_MS, BEAT_MS * 3])).toEqual(['', ''])
    active.value = true
    await vi.advanceTimersByTimeAsync(0)
    expect((wrapper.element as HTMLElement).style.opacity).toBe(DIM_OPACITY)
  })

  it('rests bright while the page is hidden and beats again when it is shown', async () => {
    const wrapper = mount(Dot)
    setPageVisibility('hidden')
    expect(await opacities(wrapper, [0, BEAT_MS, BEAT_MS * 3])).toEqual(['', '', ''])
    setPageVisibility('visible')
    expect(await opacities(wrapper, [0, DIM_MS, BEAT_MS])).toEqual([DIM_OPACITY, '', DIM_OPACITY])
  })

  it('stops beating when its component is gone', async () => {
    const wrapper = mount(Dot)
    wrapper.unmount()
    expect(vi.getTimerCount()).toBe(0)
  })
})
