// Listeners that live as long as the component that makes them: each is stopped when it unmounts,
// also a host listener whose registration the host answers only after that.
import { onUnmounted } from 'vue'
import type { UnlistenFn } from '../bridge'

export type StopListening = () => void | Promise<void>

export interface ComponentListeners {
  // Keeps the stop function of a listener that is in place already.
  add(stop: StopListening): void
  // Keeps a host listener once the host has answered its registration; a refused one is logged.
  keep(listening: Promise<UnlistenFn>): Promise<void>
}

export function useListeners(): ComponentListeners {
  const stops: StopListening[] = []
  let unmounted = false

  async function keep(listening: Promise<UnlistenFn>) {
    try {
      const stop = await listening
      if (unmounted) await stop()
      else stops.push(stop)
    } catch (error) {
      console.error('Không thể lắng nghe sự kiện tiến trình:', error)
    }
  }

  onUnmounted(() => {
    unmounted = true
    // A listener the host can no longer remove dies with the page anyway.
    for (const stop of stops.splice(0)) Promise.resolve(stop()).catch(() => {})
  })

  return { add: (stop) => void stops.push(stop), keep }
}
