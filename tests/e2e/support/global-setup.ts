// Once per run of the suite: a display of its own, and the sample content server (started when it is
// not running, and then stopped again at the end).
import type { TestProject } from 'vitest/node'
import { startDisplay } from './display'
import { requireBuilt } from './paths'
import { sampleServerControl } from './sample-server'

declare module 'vitest' {
  export interface ProvidedContext {
    display: string
  }
}

export default async function setup(project: TestProject): Promise<() => Promise<void>> {
  requireBuilt()
  const display = await startDisplay()
  const serverWasRunning = await sampleServerControl.isRunning()
  if (!serverWasRunning) await sampleServerControl.start()
  project.provide('display', display.name)
  return async () => {
    if (!serverWasRunning) await sampleServerControl.stop()
    await display.stop()
  }
}
