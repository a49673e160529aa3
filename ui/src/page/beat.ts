// A pulse that rests between beats: every BEAT_MS while `active` the element dims for DIM_MS and comes
// back. It is two changes of its opacity, not an animation: each frame the page draws costs the web view
// a round trip to the window whatever its size, and a fade would draw dozens of frames per beat where
// these draw two. Nothing is drawn while the page is hidden.
import { onMounted, onUnmounted, watch, type Ref } from 'vue'

export const BEAT_MS = 2500
export const DIM_MS = 500
export const DIM_OPACITY = '0.45'

export function useBeat(target: Ref<HTMLElement | null>, active: Ref<boolean>): void {
  let beats: ReturnType<typeof setInterval> | null = null
  let brighten: ReturnType<typeof setTimeout> | null = null

  function setDimmed(dimmed: boolean) {
    if (target.value) target.value.style.opacity = dimmed ? DIM_OPACITY : ''
  }
  function beat() {
    setDimmed(true)
    brighten = setTimeout(() => {
      brighten = null
      setDimmed(false)
    }, DIM_MS)
  }
  function stop() {
    if (beats !== null) clearInterval(beats)
    if (brighten !== null) clearTimeout(brighten)
    beats = null
    brighten = null
    setDimmed(false)
  }
  function follow() {
    const beating = active.value && document.visibilityState !== 'hidden'
    if (beating && beats === null) {
      beat()
      beats = setInterval(beat, BEAT_MS)
    } else if (!beating && beats !== null) {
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
