import { hostChannel, type HostChannel } from './host'
import { pluginCall } from './invoke'

export interface HostEvent<T> {
  event: string
  payload: T
}

export type EventCallback<T> = (event: HostEvent<T>) => void
export type UnlistenFn = () => Promise<void>

const handlers = new Map<string, Map<number, EventCallback<unknown>>>()
let receivingFrom: HostChannel | null = null
let localId = 0

function deliver(name: string, payload: unknown): void {
  const forName = handlers.get(name)
  if (!forName) return
  for (const handler of [...forName.values()]) handler({ event: name, payload })
}

// Starts listening to a named event of the backend. Resolves with the function that stops it.
export async function listen<T>(event: string, handler: EventCallback<T>): Promise<UnlistenFn> {
  const channel = hostChannel()
  if (channel !== receivingFrom) {
    channel.onEvent(deliver)
    receivingFrom = channel
  }
  // Kept before the host is told, so that no event sent right after the host's answer is missed.
  const key = ++localId
  let forName = handlers.get(event)
  if (!forName) {
    forName = new Map()
    handlers.set(event, forName)
  }
  forName.set(key, handler as EventCallback<unknown>)
  let hostId: number
  try {
    hostId = await pluginCall<number>('event', 'listen', { event })
  } catch (reason) {
    forName.delete(key)
    throw reason
  }
  let stopped = false
  return async () => {
    if (stopped) return
    stopped = true
    handlers.get(event)?.delete(key)
    await pluginCall('event', 'unlisten', { event, id: hostId })
  }
}
