// A pulse that rests between beats: the element dims for a moment once per beat while `active`. It is
// two changes of its opacity, not an animation, and both ride on frames the page draws anyway: a beat
// is the carousel's slide (page/motion.ts), the element dimmed from its first frame to its last. With
// no slide for a while (no card to show) it beats on its own, every BEAT_MS for DIM_MS. Nothing is
// drawn while the page is hidden.
import { onMounted, onUnmounted, watch, type Ref } from 'vue'
import { onMotion, type MotionMoment } from './motion'

// The carousel moves on every 4 s; the beat's own clock waits a little longer, so that it only runs
// where no slide comes.
export const BEAT_MS = 4500
export const DIM_MS = 300
// The longest a slide may keep the element dimmed when its last frame never comes (its carousel gone).
export const LONGEST_DIM_MS = 1000
export const DIM_OPACITY = '0.45'

export function useBeat(target: Ref<HTMLElement | null>, active: Ref<boolean>): void {
  let ownBeat: ReturnType<typeof setTimeout> | null = null
  let brighten: ReturnType<typeof setTimeout> | null = null
  let stopFollowingMotion: (() => void) | null = null

  function setDimmed(dimmed: boolean) {
    if (target.value) target.value.style.opacity = dimmed ? DIM_OPACITY : ''
  }
  function clearTimers() {
    if (ownBeat !== null) clearTimeout(ownBeat)
    if (brighten !== null) clearTimeout(brighten)
    ownBeat = null
    brighten = null
  }
  // Dims now and brightens after `dimMs`, unless a slide's end comes first; the next beat of its own
  // comes BEAT_MS later unless a slide comes first.
  function beat(dimMs: number) {
    clearTimers()
    setDimmed(true)
    brighten = setTimeout(() => {
      brighten = null
      setDimmed(false)
    }, dimMs)
    ownBeat = setTimeout(() => beat(DIM_MS), BEAT_MS)
  }
  function followMotion(moment: MotionMoment) {
    if (moment === 'start') {
      beat(LONGEST_DIM_MS)
    } else if (brighten !== null) {
      clearTimeout(brighten)
      brighten = null
      setDimmed(false)
    }
  }
  function stop() {
    clearTimers()
    stopFollowingMotion?.()
    stopFollowingMotion = null
    setDimmed(false)
  }
  function follow() {
    const beating = active.value && document.visibilityState !== 'hidden'
    if (beating && stopFollowingMotion === null) {
      stopFollowingMotion = onMotion(followMotion)
      beat(DIM_MS)
    } else if (!beating && stopFollowingMotion !== null) {
      stop()
    }
  }

  watch(active, follow)
  onMounted(() => {
    document.addEventListener('visibilitychange', follow)
    follow()
  })
  onUnmounted(() => {
    document.removeEventListener('visibilitychange', follow)
    stop()
  })
}
