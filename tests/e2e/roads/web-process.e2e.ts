// The page's own process ends under the window (a crash in the web process): the launcher loads the
// page again, and when the process dies again within the minute it keeps the window and tells the user
// in a native message instead of loading it for ever.
//
// The crash is a SIGABRT sent to the web process, which ends it as an abort() inside it would. A sent
// SIGSEGV would not do: JavaScriptCore handles SIGSEGV itself (for its memory guards) and, as no fault
// of its own caused it, carries on; only a real fault ends the process with it.
import { existsSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import path from 'node:path'
import { inject } from 'vitest'
import { expect, sleep, test, waitFor, type E2E, type LauncherSession } from '../support'
import { run, type Ran } from '../support/processes'

// The processes below `root` in the process table, by their parent links.
function descendants(root: number): number[] {
  const parents = new Map<number, number>()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      // The parent is the fourth field, after the name in parentheses (which may hold spaces).
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]))
    } catch {
      // gone meanwhile
    }
  }
  const found: number[] = []
  const queue = [root]
  while (queue.length > 0) {
    const parent = queue.shift()!
    for (const [pid, of] of parents) {
      if (of === parent) {
        found.push(pid)
        queue.push(pid)
      }
    }
  }
  return found
}

// The launcher's web processes (WebKit starts them as its children, through the sandbox's helper
// where there is one).
function webProcesses(launcher: number): number[] {
  return descendants(launcher).filter((pid) => {
    try {
      const program = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0]
      return path.basename(program ?? '') === 'WebKitWebProcess'
    } catch {
      return false
    }
  })
}

function launcherLog(e2e: E2E): string {
  const file = path.join(e2e.artifacts, 'run-1', 'launcher.log')
  return existsSync(file) ? readFileSync(file, 'utf8') : ''
}

function waitForLogLine(e2e: E2E, line: string, timeoutMs = 15_000): Promise<true> {
  return waitFor(`"${line}" in the launcher's output`, () => (launcherLog(e2e).includes(line) ? true : undefined), timeoutMs)
}

// Aborts every web process of the launcher and answers their ids.
async function crashWebProcesses(app: LauncherSession): Promise<number[]> {
  const pids = await waitFor('a web process below the launcher', () => {
    const found = webProcesses(app.pid!)
    return found.length > 0 ? found : undefined
  })
  for (const pid of pids) process.kill(pid, 'SIGABRT')
  return pids
}

// The page has run its start again: it asks the host for its configuration folder first thing, so
// the folder removed before the crash comes back, and a web process other than the ended ones serves
// it. (WebDriver's session ends with the page it drove, so the page is watched from outside.)
async function waitForPageAgain(app: LauncherSession, ended: number[]): Promise<void> {
  await waitFor('the page to start again', () => {
    const serving = webProcesses(app.pid!).filter((pid) => !ended.includes(pid))
    return serving.length > 0 && existsSync(app.home.appConfigDir) ? true : undefined
  }, 30_000, 250)
}

// The whole screen of the suite's display, kept in the case's artifacts folder (cases/<road>/<case>/):
// taken once WebDriver's session has gone with the page, and for what the web view does not draw (a
// native message).
async function screenShot(e2e: E2E, step: string): Promise<string> {
  const file = path.join(e2e.artifacts, `${step.replaceAll(' ', '-')}.png`)
  const taken = await run('import', ['-display', inject('display'), '-window', 'root', file])
  expect(taken.code, taken.stderr).toBe(0)
  return file
}

async function colours(file: string): Promise<number> {
  return Number((await run('convert', [file, '-format', '%k', 'info:'])).stdout)
}

function xdotool(args: string[]): Promise<Ran> {
  return run('xdotool', args, { ...process.env, DISPLAY: inject('display') })
}

// The visible windows titled like the launcher's.
async function launcherTitledWindows(): Promise<string[]> {
  const found = await xdotool(['search', '--onlyvisible', '--name', '^Orlek'])
  return found.stdout.split('\n').filter((line) => line.trim() !== '')
}

interface Geometry {
  x: number
  y: number
  width: number
  height: number
}

async function smallestWindow(windows: string[]): Promise<Geometry> {
  const geometries: Geometry[] = []
  for (const window of windows) {
    const shell = (await xdotool(['getwindowgeometry', '--shell', window])).stdout
    const value = (name: string) => Number(new RegExp(`^${name}=(\\d+)$`, 'm').exec(shell)?.[1])
    geometries.push({ x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') })
  }
  return geometries.reduce((small, next) => (next.width * next.height < small.width * small.height ? next : small))
}

async function startOnMainView(e2e: E2E): Promise<LauncherSession> {
  const app = await e2e.start()
  await app.waitForSelector('[data-testid="main-layout"]', 30_000)
  await app.waitForSelector('[data-testid="main-button"]')
  await expect.poll(() => existsSync(app.home.appConfigDir), { timeout: 30_000 }).toBe(true)
  return app
}

// Crashes the page's process and waits until the page is back; the configuration folder is removed
// first, so that its return shows the new page's start.
async function crashAndWaitForReload(e2e: E2E, app: LauncherSession): Promise<void> {
  rmSync(app.home.appConfigDir, { recursive: true, force: true })
  const ended = await crashWebProcesses(app)
  await waitForLogLine(e2e, crashed)
  await waitForPageAgain(app, ended)
}

const crashed = 'the web process crashed; loading the page again'
const gaveUp = 'the web process crashed; it ended again within a minute, giving up'

test('a web process that crashes is replaced and the page comes back', async ({ e2e }) => {
  const app = await startOnMainView(e2e)
  await app.shot('main view before the crash')
  const before = await screenShot(e2e, 'screen before the crash')

  await crashAndWaitForReload(e2e, app)
  // The page draws its main view again (the splash first, then the view).
  await sleep(8_000)
  const after = await screenShot(e2e, 'screen after the reload')
  expect(await colours(after), 'the window is not blank').toBeGreaterThan(16)
  const difference = await run('compare', ['-metric', 'RMSE', '-fuzz', '10%', before, after, 'null:'])
  const relative = Number(/\(([\d.e-]+)\)/.exec(difference.stderr)?.[1] ?? '1')
  expect(relative, `the screen after the reload looks like the one before: ${difference.stderr}`).toBeLessThan(0.2)

  expect(app.exitStatus).toBeUndefined()
  expect(launcherLog(e2e)).not.toContain(gaveUp)
  expect(await launcherTitledWindows()).toHaveLength(1)
})

test('a second crash within the minute keeps the window with a native message', async ({ e2e }) => {
  const app = await startOnMainView(e2e)
  await app.shot('main view before the crashes')
  await crashAndWaitForReload(e2e, app)
  await sleep(3_000)
  await screenShot(e2e, 'screen after the first crash')

  await crashWebProcesses(app)
  await waitForLogLine(e2e, gaveUp)
  // The message is a window of its own over the launcher's, with the launcher's title.
  const windows = await waitFor('the native message', async () => {
    const found = await launcherTitledWindows()
    return found.length >= 2 ? found : undefined
  })
  expect(windows).toHaveLength(2)
  await sleep(1_000)
  await screenShot(e2e, 'native message after the second crash')

  // The window stays until the message is answered, and the page is not loaded a third time.
  await sleep(2_000)
  expect(app.exitStatus).toBeUndefined()
  expect(launcherLog(e2e).split(crashed).length - 1).toBe(1)
  expect(existsSync(app.home.appConfigDir)).toBe(true)

  // Its one button, across the message's foot, closes the launcher.
  const message = await smallestWindow(windows)
  await xdotool(['mousemove', String(message.x + message.width / 2), String(message.y + message.height - 12), 'click', '1'])
  expect(await app.waitForExit()).toBe(0)
})
