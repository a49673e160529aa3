// The frames the page draws anyway. Each frame costs the web view a round trip to the window, much the
// same whatever it changes, so a change that may wait a moment (the status dot's beat) rides on the
// frames of a motion (the carousel's slide) instead of drawing frames of its own. A motion announces
// its first and its last frame; a listener makes its change in the same task, which the same frame then
// draws.
export type MotionMoment = 'start' | 'end'
type MotionListener = (moment: MotionMoment) => void

const listeners = new Set<MotionListener>()

export function announceMotion(moment: MotionMoment): void {
  for (const listener of [...listeners]) listener(moment)
}

// Starts following the motions; answers the function that stops it.
export function onMotion(listener: MotionListener): () => void {
  listeners.add(listener)
  return () => listeners.delete(listener)
}
