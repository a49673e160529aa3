// The carousel row's position, in cards, following the shown card over SLIDE_MS in two steps. Each frame
// the page draws costs the web view a timer, a rendering update and a round trip to the window, and
// most of that cost is the same whatever the frame changes, so the slide draws the fewest frames that
// still show it moving: most of the way at once, the rest at the end of the slide (an ease out).
// Its first and last steps are announced as a motion (page/motion.ts), for changes that ride on their
// frames.
import { onUnmounted, ref, watch, type Ref } from 'vue'
import { announceMotion } from '../page/motion'

export const SLIDE_MS = 300
// How far along the way the row stands at each step; the steps are evenly spaced over SLIDE_MS, the
// first at once.
export const SLIDE_STEPS = [0.6, 1]

export function useSlidePosition(target: Ref<number>): Ref<number> {
  const position = ref(target.value)
  let stepTimer: ReturnType<typeof setTimeout> | null = null

  function stopStepping() {
    if (stepTimer !== null) clearTimeout(stepTimer)
    stepTimer = null
  }

  function slideTo(to: number) {
    stopStepping()
    // A new card while the row still moves: the rest of the way starts from where it stands.
    const from = position.value
    const interval = SLIDE_MS / (SLIDE_STEPS.length - 1)
    const step = (at: number) => {
      position.value = from + (to - from) * SLIDE_STEPS[at]
      const last = at + 1 === SLIDE_STEPS.length
      if (at === 0) announceMotion('start')
      if (last) announceMotion('end')
      stepTimer = last ? null : setTimeout(() => step(at + 1), interval)
    }
    step(0)
  }

  watch(target, slideTo)
  onUnmounted(stopStepping)
  return position
}
