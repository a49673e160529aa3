import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, ref } from 'vue'
import { BEAT_MS, DIM_MS, DIM_OPACITY, LONGEST_DIM_MS, useBeat } from './beat'
import { announceMotion } from './motion'
import { restorePageVisibility, setPageVisibility } from '../testing/pageVisibility'

enableAutoUnmount(afterEach)

const active = ref(true)
const Dot = defineComponent(() => {
  const dot = ref<HTMLElement | null>(null)
  useBeat(dot, active)
  return () => h('span', { ref: dot })
})

// The element's opacity at each step of `times` (ms from the first): what a user would see of the beat.
// `at` runs something at a time of the list before the opacity there is read.
async function opacities(wrapper: VueWrapper, times: number[], at: Record<number, () => void> = {}): Promise<string[]> {
  const seen: string[] = []
  let now = 0
  for (const time of times) {
    await vi.advanceTimersByTimeAsync(time - now)
    now = time
    at[time]?.()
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
  it('with no slide, dims once per beat for a moment while active, and rests bright when no longer active', async () => {
    const wrapper = mount(Dot)
    const beat = [0, DIM_MS - 1, DIM_MS, BEAT_MS - 1, BEAT_MS, BEAT_MS + DIM_MS]
    expect(await opacities(wrapper, beat)).toEqual([DIM_OPACITY, DIM_OPACITY, '', '', DIM_OPACITY, ''])
    active.value = false
    await vi.advanceTimersByTimeAsync(0)
    expect((wrapper.element as HTMLElement).style.opacity).toBe('')
    expect(await opacities(wrapper, [BEAT_MS, BEAT_MS * 3])).toEqual(['', ''])
    active.value = true
    await vi.advanceTimersByTimeAsync(0)
    expect((wrapper.element as HTMLElement).style.opacity).toBe(DIM_OPACITY)
  })

  it('beats on the frames of the slides while they come, and on its own once they stop', async () => {
    const wrapper = mount(Dot)
    await vi.advanceTimersByTimeAsync(DIM_MS)
    // Slides every 4 s, each 300 ms long: the beat changes only where a slide starts or ends.
    const slide = (start: number) => ({
      [start]: () => announceMotion('start'),
      [start + 300]: () => announceMotion('end'),
    })
    const times = [1000, 1299, 1300, 4999, 5000, 5300, 8999, 9000, 9300, 13_499, 13_500, 13_500 + DIM_MS]
    const moments = { ...slide(1000), ...slide(5000), ...slide(9000) }
    const seen = await opacities(wrapper, times, moments)
    expect(seen).toEqual([DIM_OPACITY, DIM_OPACITY, '', '', DIM_OPACITY, '', '', DIM_OPACITY, '', '', DIM_OPACITY, ''])
  })

  it('brightens on its own when a slide never ends', async () => {
    const wrapper = mount(Dot)
    await vi.advanceTimersByTimeAsync(DIM_MS)
    announceMotion('start')
    expect(await opacities(wrapper, [0, LONGEST_DIM_MS - 1, LONGEST_DIM_MS])).toEqual([DIM_OPACITY, DIM_OPACITY, ''])
  })

  it('rests bright while the page is hidden, slides or not, and beats again when it is shown', async () => {
    const wrapper = mount(Dot)
    setPageVisibility('hidden')
    expect(await opacities(wrapper, [0, BEAT_MS, BEAT_MS * 3], { [BEAT_MS]: () => announceMotion('start') })).toEqual(['', '', ''])
    setPageVisibility('visible')
    expect(await opacities(wrapper, [0, DIM_MS, BEAT_MS])).toEqual([DIM_OPACITY, '', DIM_OPACITY])
  })

  it('stops beating and following the slides when its component is gone', async () => {
    const wrapper = mount(Dot)
    wrapper.unmount()
    expect(vi.getTimerCount()).toBe(0)
    announceMotion('start')
    expect(vi.getTimerCount()).toBe(0)
  })
})
