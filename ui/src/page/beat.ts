// A pulse that rests between beats: one short fade of the element every BEAT_MS while `active`. A
// CSS animation that never ends keeps the compositor drawing a frame every 16 ms for as long as the
// window is open; this one draws frames for PULSE_MS of each beat and none in between, and none at all
// while the page is hidden.
import { onMounted, onUnmounted, watch, type Ref } from 'vue'

export const BEAT_MS = 2000
export const PULSE_MS = 600
const PULSE_KEYFRAMES: Keyframe[] = [{ opacity: 1 }, { opacity: 0.45 }, { opacity: 1 }]

export function useBeat(target: Ref<HTMLElement | null>, active: Ref<boolean>): void {
  let timer: ReturnType<typeof setInterval> | null = null

  const beat = () => target.value?.animate?.(PULSE_KEYFRAMES, { duration: PULSE_MS, easing: 'ease-in-out' })
  function follow() {
    const beating = active.value && document.visibilityState !== 'hidden'
    if (beating && timer === null) {
      beat()
      timer = setInterval(beat, BEAT_MS)
    } else if (!beating && timer !== null) {
      clearInterval(timer)
      timer = null
    }
  }

  watch(active, follow)
  onMounted(() => {
    document.addEventListener('visibilitychange', follow)
    follow()
  })
  onUnmounted(() => {
    document.removeEventListener('visibilitychange', follow)
    if (timer !== null) clearInterval(timer)
    timer = null
  })
}
