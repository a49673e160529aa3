// Small process and timing helpers shared by the harness.
import { execFile, type ChildProcess } from 'node:child_process'
import { readdirSync, readlinkSync } from 'node:fs'
import net from 'node:net'
import path from 'node:path'

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms))
}

// Polls `probe` until it answers something other than undefined, or fails after `timeoutMs`.
export async function waitFor<T>(
  what: string,
  probe: () => T | undefined | Promise<T | undefined>,
  timeoutMs = 10_000,
  intervalMs = 100,
): Promise<T> {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const value = await probe()
    if (value !== undefined) return value
    if (Date.now() > deadline) throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}`)
    await sleep(intervalMs)
  }
}

// A TCP port on 127.0.0.1 that was free a moment ago.
export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = net.createServer()
    server.unref()
    server.on('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const address = server.address()
      server.close(() => (typeof address === 'object' && address ? resolve(address.port) : reject(new Error('no port'))))
    })
  })
}

export function isAlive(pid: number): boolean {
  try {
    process.kill(pid, 0)
    return true
  } catch {
    return false
  }
}

// Ends a child we started: SIGTERM, then SIGKILL when it does not go within `graceMs`.
export async function stopChild(child: ChildProcess, graceMs = 5_000): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return
  const ended = new Promise<void>((resolve) => child.once('exit', () => resolve()))
  child.kill('SIGTERM')
  const timer = setTimeout(() => child.kill('SIGKILL'), graceMs)
  await ended
  clearTimeout(timer)
}

// The processes whose executable lies inside `folder` (such as the stand-in game started from a
// case's game folder), by /proc/PID/exe.
export function processesRunningFrom(folder: string): number[] {
  const inside = path.resolve(folder) + path.sep
  const pids: number[] = []
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      if (readlinkSync(`/proc/${entry}/exe`).startsWith(inside)) pids.push(Number(entry))
    } catch {
      // gone, or not ours to look at
    }
  }
  return pids
}

// Whether some process holds a file open in `folder` that has no name there yet: a download's file
// while it is received, which takes its name only once checked. The system shows such a file among the
// process's descriptors as "{folder}/#{inode} (deleted)".
export function anUnnamedFileIsOpenIn(folder: string): boolean {
  const inside = path.resolve(folder) + path.sep + '#'
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      for (const descriptor of readdirSync(`/proc/${entry}/fd`)) {
        const target = readlinkSync(`/proc/${entry}/fd/${descriptor}`)
        if (target.startsWith(inside) && target.endsWith(' (deleted)')) return true
      }
    } catch {
      // gone, or not ours to look at
    }
  }
  return false
}

export interface Ran {
  code: number
  stdout: string
  stderr: string
}

export function run(program: string, args: string[], env: NodeJS.ProcessEnv = process.env): Promise<Ran> {
  return new Promise((resolve) => {
    execFile(program, args, { env, maxBuffer: 16 * 1024 * 1024 }, (error, stdout, stderr) => {
      const code = error ? (typeof error.code === 'number' ? error.code : 1) : 0
      resolve({ code, stdout, stderr })
    })
  })
}
