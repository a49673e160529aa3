// The one module of the interface that talks to the launcher's host. The rest of the page imports it
// directly; tests put a fake host beneath it (`useHostChannel`), so they see each call as the host would.
export { invoke } from './invoke'
export { listen } from './event'
export type { HostEvent, EventCallback, UnlistenFn } from './event'
export * as path from './path'
export * as fs from './fs'
export * as http from './http'
export { openUrl } from './opener'
export { currentWindow } from './window'
export * as updater from './updater'
export { useHostChannel } from './host'
export type { HostChannel } from './host'
