// An X display of the suite's own: Xvfb picks a free display number and writes it to the descriptor
// it is given (-displayfd), so parallel runs never collide.
import { spawn, type ChildProcess } from 'node:child_process'
import { stopChild } from './processes'

export interface Display {
  name: string // ":N"
  stop(): Promise<void>
}

export async function startDisplay(): Promise<Display> {
  const xvfb: ChildProcess = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1366x768x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  })
  let errors = ''
  xvfb.stderr?.on('data', (chunk: Buffer) => (errors += chunk.toString()))
  const number = await new Promise<string>((resolve, reject) => {
    let text = ''
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${errors}`)), 15_000)
    const fd3 = xvfb.stdio[3]
    if (!fd3 || !('on' in fd3)) return reject(new Error('no display pipe'))
    fd3.on('data', (chunk: Buffer) => {
      text += chunk.toString()
      if (text.includes('\n')) {
        clearTimeout(timer)
        resolve(text.trim())
      }
    })
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended (${code}): ${errors}`)))
  })
  return { name: `:${number}`, stop: () => stopChild(xvfb) }
}
