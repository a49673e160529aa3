// Small pieces every flow uses.
import * as bridge from '../bridge'
import type { FlowState } from './flowState'

// The text of a failure: host rejections are texts already, thrown errors give their message.
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error
  if (error instanceof Error) return error.message
  return String(error)
}

// Makes sure a folder exists: asks the file service, and makes it with its parents when it is missing.
export async function ensureFolder(folder: string): Promise<void> {
  if (!(await bridge.fs.exists(folder))) await bridge.fs.mkdir(folder, { recursive: true })
}

// Restarts the download speed measurement from nothing at `now`.
export function restartSpeedMeasurement(state: FlowState, now: number = Date.now()): void {
  state.lastProgressSnapshot = { bytes: 0, time: now }
  state.downloadSpeed = 0
  state.remainingTime = ''
}

// A pause of a flow; tests run it on fake timers.
export function pause(milliseconds: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, milliseconds))
}

// What a flow that this build does not carry yet reports.
export const FLOW_NOT_AVAILABLE = 'Chức năng này chưa có trong phiên bản này.'
