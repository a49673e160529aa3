import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, mount } from '@vue/test-utils'
import { defineComponent, h, ref, type Ref } from 'vue'
import { SLIDE_MS, useSlidePosition } from './slide'
import { onMotion, type MotionMoment } from '../page/motion'

enableAutoUnmount(afterEach)

const target = ref(0)
let position: Ref<number>
const Row = defineComponent(() => {
  position = useSlidePosition(target)
  return () => h('div')
})

// The positions a user would see at each of `times` (ms after the call).
async function positions(times: number[]): Promise<number[]> {
  const seen: number[] = []
  let now = 0
  for (const time of times) {
    await vi.advanceTimersByTimeAsync(time - now)
    now = time
    seen.push(Number(position.value.toFixed(3)))
  }
  return seen
}

beforeEach(() => {
  vi.useFakeTimers()
  target.value = 0
})
afterEach(() => vi.useRealTimers())

describe('useSlidePosition', () => {
  it('stands at the shown card and slides to the next one in steps that end after the slide time', async () => {
    mount(Row)
    expect(position.value).toBe(0)
    target.value = 1
    expect(await positions([0, SLIDE_MS - 1, SLIDE_MS, SLIDE_MS * 4])).toEqual([0.6, 0.6, 1, 1])
  })

  it('slides back across several cards, as the wrap to the first card does', async () => {
    mount(Row)
    target.value = 2
    await vi.advanceTimersByTimeAsync(SLIDE_MS)
    target.value = 0
    expect(await positions([0, SLIDE_MS - 1, SLIDE_MS])).toEqual([0.8, 0.8, 0])
  })

  it('goes on from where the row stands when the card changes during a slide', async () => {
    mount(Row)
    target.value = 1
    await vi.advanceTimersByTimeAsync(SLIDE_MS / 2)
    target.value = 2
    expect(await positions([0, SLIDE_MS, SLIDE_MS * 4])).toEqual([1.44, 2, 2])
  })

  it('takes no further step once its component is gone', async () => {
    const wrapper = mount(Row)
    target.value = 1
    await vi.advanceTimersByTimeAsync(0)
    wrapper.unmount()
    expect(await positions([0, SLIDE_MS * 2])).toEqual([0.6, 0.6])
  })

  it('announces its first and last steps as a motion, a slide cut short by the next included', async () => {
    mount(Row)
    const seen: string[] = []
    const stop = onMotion((moment: MotionMoment) => seen.push(`${moment} at ${position.value.toFixed(3)}`))
    target.value = 1
    await vi.advanceTimersByTimeAsync(SLIDE_MS)
    target.value = 2
    await vi.advanceTimersByTimeAsync(SLIDE_MS / 2)
    target.value = 3
    await vi.advanceTimersByTimeAsync(SLIDE_MS * 2)
    stop()
    expect(seen).toEqual(['start at 0.600', 'end at 1.000', 'start at 1.600', 'start at 2.440', 'end at 3.000'])
  })
})
