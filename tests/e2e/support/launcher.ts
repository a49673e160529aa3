// One run of the real launcher under WebDriver: a WebKitWebDriver of its own on a free loopback port,
// which starts the launcher (through support/launcher-wrapper.sh, with the automation switch) in a
// test home, and a webdriverio session attached to the launcher's window.
import { spawn, type ChildProcess } from 'node:child_process'
import { createWriteStream, existsSync, mkdirSync, readFileSync, rmSync } from 'node:fs'
import path from 'node:path'
import { remote } from 'webdriverio'
import type { TestHome } from './home'
import { artifactsDir, launcherPath, launcherWrapper } from './paths'
import { freePort, isAlive, sleep, stopChild, waitFor } from './processes'

export const appOrigin = 'orlek://localhost'

// What the page notes for `waitForStartupCheck`: whether a flow's progress pill has been shown, and
// whether the page was watched from before its main view appeared.
interface PageWithProgress {
  e2eProgress?: { pillShown: boolean; fromStart: boolean }
}

export interface SessionOptions {
  home: TestHome
  display: string
  // Folder for this run's logs and status files.
  runDir: string
  // Saves a screenshot of the window for a named step (the case numbers them).
  shoot: (session: LauncherSession, step: string) => Promise<string>
  // More environment for the launcher (it keeps the home's and the display's).
  env?: Record<string, string>
}

export class LauncherSession {
  private constructor(
    readonly browser: WebdriverIO.Browser,
    readonly home: TestHome,
    private readonly driver: ChildProcess,
    private readonly runDir: string,
    private readonly shoot: SessionOptions['shoot'],
  ) {}

  static async start(options: SessionOptions): Promise<LauncherSession> {
    mkdirSync(options.runDir, { recursive: true })
    for (const file of ['status', 'status.part', 'pid']) rmSync(path.join(options.runDir, file), { force: true })
    const port = await freePort()
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      ...options.home.env(),
      ...options.env,
      DISPLAY: options.display,
      ORLEK_E2E_LAUNCHER: launcherPath,
      ORLEK_E2E_LOG: path.join(options.runDir, 'launcher.log'),
      ORLEK_E2E_PID_FILE: path.join(options.runDir, 'pid'),
      ORLEK_E2E_STATUS_FILE: path.join(options.runDir, 'status'),
    }
    // One shader cache for every run of the suite: a fresh home would otherwise compile them anew.
    env.MESA_SHADER_CACHE_DIR ??= path.join(artifactsDir, 'shader-cache')
    delete env.LOCALAPPDATA
    delete env.DBUS_SESSION_BUS_ADDRESS
    delete env.WAYLAND_DISPLAY
    // WebKit's sandbox cannot start as root (CI runs as root).
    if (process.getuid?.() === 0) env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = '1'
    // Xvfb has no GPU: Skia's GPU painting runs on Mesa's software GL there, and its worker thread was
    // seen to crash the web process under load. Painting on the CPU is what such a display does anyway.
    env.WEBKIT_SKIA_ENABLE_CPU_RENDERING ??= '1'

    const driverLog = createWriteStream(path.join(options.runDir, 'webdriver.log'))
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env,
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    driver.stdout?.pipe(driverLog)
    driver.stderr?.pipe(driverLog)
    try {
      await waitFor(`WebKitWebDriver on port ${port}`, async () => {
        if (driver.exitCode !== null) throw new Error(`WebKitWebDriver ended with status ${driver.exitCode}`)
        try {
          const answer = await fetch(`http://127.0.0.1:${port}/status`)
          return answer.ok ? true : undefined
        } catch {
          return undefined
        }
      })
      const browser = await remote({
        hostname: '127.0.0.1',
        port,
        // Failures reach the test as exceptions; the driver's own log is in the run's folder.
        logLevel: 'silent',
        connectionRetryCount: 0,
        capabilities: {
          // No browserName: webdriverio would then ask for webSocketUrl, which WebKitWebDriver refuses.
          'wdio:enforceWebDriverClassic': true,
          'webkitgtk:browserOptions': { binary: launcherWrapper, args: ['--automation'] },
        } as WebdriverIO.Capabilities,
      })
      const session = new LauncherSession(browser, options.home, driver, options.runDir, options.shoot)
      await session.waitForPage()
      await session.recordProgress()
      return session
    } catch (error) {
      await stopChild(driver)
      const log = path.join(options.runDir, 'launcher.log')
      const tail = existsSync(log) ? readFileSync(log, 'utf8').slice(-4000) : '(no launcher output)'
      throw new Error(`the launcher session did not start: ${String(error)}\n--- launcher output ---\n${tail}`)
    }
  }

  // The page of the embedded table has loaded in the window.
  private async waitForPage(): Promise<void> {
    await this.browser.waitUntil(
      async () =>
        (await this.browser.getUrl()).startsWith(`${appOrigin}/`) &&
        (await this.browser.execute(() => document.readyState)) === 'complete',
      { timeout: 30_000, timeoutMsg: 'the launcher did not show its page' },
    )
  }

  // From now on the page notes whether a flow's progress pill has been shown. Called as soon as the page
  // has loaded, while the splash screen (at least two seconds) still stands before the main view.
  private async recordProgress(): Promise<void> {
    await this.browser.execute(() => {
      const page = window as unknown as PageWithProgress
      if (page.e2eProgress) return
      const record = { pillShown: false, fromStart: document.querySelector('[data-testid=main-layout]') === null }
      page.e2eProgress = record
      // Once the pill has been seen there is nothing more to note.
      const watcher = new MutationObserver(() => {
        if (!document.querySelector('[data-testid=progress-pill]')) return
        record.pillShown = true
        watcher.disconnect()
      })
      watcher.observe(document.documentElement, { childList: true, subtree: true })
    })
  }

  // Waits for the check without a launch that an installed game with complete, clean mods gets at every
  // start: the page has shown its progress pill, and the pill has given way to the main button again.
  // Until then the main button may vanish under a press (the pill takes its place while a flow runs),
  // and the settings panel's tools are locked.
  async waitForStartupCheck(timeoutMs = 60_000): Promise<void> {
    const look = () =>
      this.browser.execute(() => {
        const record = (window as unknown as PageWithProgress).e2eProgress
        if (!record?.fromStart) return 'not watched'
        if (!record.pillShown || document.querySelector('[data-testid=progress-pill]')) return 'waiting'
        return document.querySelector('[data-testid=main-button]') ? 'ended' : 'waiting'
      })
    // A page that came after the one watched from its start (a reload) may have run its check unseen.
    if ((await look()) === 'not watched') {
      throw new Error('the page was not watched from its start: its start-up check cannot be told apart')
    }
    await this.browser.waitUntil(async () => (await look()) === 'ended', {
      timeout: timeoutMs,
      interval: 200,
      timeoutMsg: `the start-up check of the game did not show its progress and end within ${timeoutMs} ms`,
    })
  }

  // Saves a screenshot of the window for this step and answers its file. The window's snapshot is the
  // last frame the web view drew, which lags behind the page's state right after a change (the first
  // shot after start-up showed the splash before its pictures and font), so the shot waits until the
  // page has drawn two more frames.
  async shot(step: string): Promise<string> {
    await this.painted()
    return this.shoot(this, step)
  }

  // Two animation frames have been drawn since the call; a page that draws none (a hidden window) is
  // given a second. A page that reloads meanwhile (the recovery tools reload it on purpose) cuts the
  // script off; the shot is then taken as the window stands, and a session that is really gone still
  // fails in the screenshot itself.
  private async painted(): Promise<void> {
    try {
      await this.browser.executeAsync((done: () => void) => {
        const fallback = setTimeout(done, 1_000)
        requestAnimationFrame(() =>
          requestAnimationFrame(() => {
            clearTimeout(fallback)
            done()
          }),
        )
      })
    } catch {
      // The page that would have drawn the frames is gone; nothing is left to wait for.
    }
  }

  // The text the page shows (its body's rendered text).
  pageText(): Promise<string> {
    return this.browser.execute(() => document.body.innerText)
  }

  async waitForText(text: string, timeoutMs = 15_000): Promise<void> {
    await this.browser.waitUntil(async () => (await this.pageText()).includes(text), {
      timeout: timeoutMs,
      interval: 200,
      timeoutMsg: `the page did not show "${text}" within ${timeoutMs} ms`,
    })
  }

  async waitForSelector(selector: string, timeoutMs = 15_000): Promise<WebdriverIO.Element> {
    const element = await this.browser.$(selector).getElement()
    await element.waitForDisplayed({ timeout: timeoutMs, timeoutMsg: `no visible ${selector} within ${timeoutMs} ms` })
    return element
  }

  // The launcher's process id (not the wrapper's).
  get pid(): number | undefined {
    const file = path.join(this.runDir, 'pid')
    return existsSync(file) ? Number(readFileSync(file, 'utf8').trim()) : undefined
  }

  // The launcher's exit status once it has ended (128 + N after signal N), else undefined.
  get exitStatus(): number | undefined {
    const file = path.join(this.runDir, 'status')
    return existsSync(file) ? Number(readFileSync(file, 'utf8').trim()) : undefined
  }

  waitForExit(timeoutMs = 15_000): Promise<number> {
    return waitFor('the launcher to end', () => this.exitStatus, timeoutMs)
  }

  // Clicks something that ends the launcher (its window goes, and the session with it) and answers
  // the exit status.
  async clickExpectingExit(selector: string, timeoutMs = 15_000): Promise<number> {
    const element = await this.waitForSelector(selector)
    try {
      await element.click()
    } catch {
      // The window closed while the driver was still answering the click.
    }
    return this.waitForExit(timeoutMs)
  }

  // Ends the run: the session's end closes the window (status 0); a launcher that does not go is
  // stopped with SIGTERM, then SIGKILL. Safe to call more than once.
  async end(): Promise<void> {
    if (this.exitStatus === undefined) {
      try {
        await this.browser.deleteSession()
      } catch {
        // The launcher may be gone already.
      }
      const pid = this.pid
      try {
        await this.waitForExit(10_000)
      } catch {
        if (pid !== undefined && isAlive(pid)) process.kill(pid, 'SIGTERM')
        try {
          await this.waitForExit(5_000)
        } catch {
          if (pid !== undefined && isAlive(pid)) process.kill(pid, 'SIGKILL')
          await sleep(200)
        }
      }
    }
    await stopChild(this.driver)
  }
}
