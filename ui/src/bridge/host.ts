// The channel to the launcher's host. The host injects `window.__ORLEK_HOST__` into the application's
// own top-level page before any script of the page runs; every other module of the bridge goes through
// this one. Tests put a fake host in its place.

export type EventHandlerFromHost = (name: string, payload: unknown) => void

export interface HostChannel {
  // Resolves with the call's value, or rejects with the failure text as a plain string.
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>
  // The one function that receives every event the page listens to.
  onEvent(handler: EventHandlerFromHost): void
}

declare global {
  interface Window {
    __ORLEK_HOST__?: HostChannel
  }
}

let replacement: HostChannel | null = null

// Used by tests: every later call goes to `channel` (null restores the real host).
export function useHostChannel(channel: HostChannel | null): void {
  replacement = channel
}

export function hostChannel(): HostChannel {
  const channel = replacement ?? window.__ORLEK_HOST__
  if (!channel) throw 'the launcher host is not available: this page runs outside the launcher'
  return channel
}
