// The fixture every road uses: `test` from this module gives each case an `e2e` object that starts the
// launcher in a home of the case's own, restarts it, names its screenshots, controls the sample
// server, and cleans up after the case (launchers ended, stand-in games stopped, the server running
// again at its usual rate).
//
//   import { test, expect } from '../support'
//   test('the window opens', async ({ e2e }) => {
//     const app = await e2e.start()
//     await app.shot('opened')
//   })
import { mkdirSync, rmSync } from 'node:fs'
import path from 'node:path'
import { inject, test as base } from 'vitest'
import { TestHome } from './home'
import { LauncherSession } from './launcher'
import { artifactsDir, homesDir, screenshotsDir, slug } from './paths'
import { processesRunningFrom, sleep } from './processes'
import { sampleIndex, type SampleIndex } from './sample'
import { sampleServerControl, type SampleServer, type SampleServerStart } from './sample-server'
import { saveWindowScreenshot } from './screenshot'

export interface StartOptions {
  // The home to run in; a fresh one of the case when absent.
  home?: TestHome
  // More environment for the launcher.
  env?: Record<string, string>
}

export interface E2E {
  // "road/case", the name under which the case's screenshots and homes are kept.
  readonly name: string
  readonly sample: SampleIndex
  readonly server: SampleServer
  // A new, empty home of this case; `label` tells several apart.
  freshHome(label?: string): TestHome
  // Starts the launcher and answers once its page has loaded.
  start(options?: StartOptions): Promise<LauncherSession>
  // Ends the session (the window closes) and starts the launcher again in the same home.
  restart(session: LauncherSession, options?: Omit<StartOptions, 'home'>): Promise<LauncherSession>
  // Folder for anything else the case wants to keep.
  readonly artifacts: string
}

class CaseContext implements E2E {
  readonly sample = sampleIndex()
  readonly artifacts: string
  private readonly sessions: LauncherSession[] = []
  private readonly homes: string
  private readonly screenshots: string
  private shots = 0
  private runs = 0
  private serverTouched = false

  constructor(readonly name: string) {
    this.artifacts = path.join(artifactsDir, 'cases', name)
    this.homes = path.join(homesDir, name)
    this.screenshots = path.join(screenshotsDir, name)
    for (const folder of [this.artifacts, this.homes, this.screenshots]) {
      rmSync(folder, { recursive: true, force: true })
      mkdirSync(folder, { recursive: true })
    }
  }

  readonly server: SampleServer = {
    url: sampleServerControl.url,
    isRunning: () => sampleServerControl.isRunning(),
    start: (options?: SampleServerStart) => {
      this.serverTouched = true
      return sampleServerControl.start(options)
    },
    stop: () => {
      this.serverTouched = true
      return sampleServerControl.stop()
    },
  }

  freshHome(label = 'home'): TestHome {
    return TestHome.fresh(path.join(this.homes, slug(label)))
  }

  async start(options: StartOptions = {}): Promise<LauncherSession> {
    const home = options.home ?? this.freshHome()
    const run = ++this.runs
    const session = await LauncherSession.start({
      home,
      display: inject('display'),
      runDir: path.join(this.artifacts, `run-${run}`),
      env: options.env,
      shoot: (target, step) => this.shoot(target, step),
    })
    this.sessions.push(session)
    return session
  }

  async restart(session: LauncherSession, options: Omit<StartOptions, 'home'> = {}): Promise<LauncherSession> {
    await session.end()
    return this.start({ ...options, home: session.home })
  }

  private async shoot(session: LauncherSession, step: string): Promise<string> {
    const file = path.join(this.screenshots, `${String(++this.shots).padStart(2, '0')}-${slug(step)}.png`)
    await saveWindowScreenshot(session.browser, file)
    return file
  }

  async shootFailure(): Promise<void> {
    const session = this.sessions.at(-1)
    if (!session || session.exitStatus !== undefined) return
    try {
      await this.shoot(session, 'failure')
    } catch {
      // The window may be gone.
    }
  }

  async cleanup(): Promise<void> {
    for (const session of this.sessions) await session.end()
    // Stand-in games started from the case's game folders.
    for (const pid of processesRunningFrom(this.homes)) {
      try {
        process.kill(pid, 'SIGKILL')
      } catch {
        // already gone
      }
    }
    await sleep(50)
    if (this.serverTouched) {
      // Back to its usual rate for the next case.
      await sampleServerControl.stop()
      await sampleServerControl.start()
    }
  }
}

function caseName(file: string | undefined, title: string): string {
  const road = path.basename(file ?? 'road').replace(/\.e2e\.ts$/, '')
  return `${slug(road)}/${slug(title)}`
}

export const test = base.extend<{ e2e: E2E }>({
  e2e: async ({ task, onTestFailed }, use) => {
    const context = new CaseContext(caseName(task.file?.name, task.name))
    onTestFailed(() => context.shootFailure())
    await use(context)
    await context.cleanup()
  },
})
