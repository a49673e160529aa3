// The launcher's window in the real WebKitGTK web view: what every later road stands on.
import { existsSync } from 'node:fs'
import { appOrigin, expect, test } from '../support'
import { run } from '../support/processes'

test('the window opens on the page from the embedded table and creates the configuration folder', async ({ e2e }) => {
  const app = await e2e.start()
  await app.shot('window opened')

  expect(await app.browser.getUrl()).toBe(`${appOrigin}/index.html`)
  expect(await app.browser.getWindowRect()).toMatchObject({ width: 1129, height: 635 })
  // The page is the built interface: its script ran and drew the window's own title controls.
  await app.waitForSelector('button[aria-label="Close"]')
  expect(await app.browser.execute(() => document.getElementById('app')?.childElementCount ?? 0)).toBeGreaterThan(0)

  // The page asks the backend for its configuration folder before it keeps any state there.
  await expect.poll(() => existsSync(app.home.appConfigDir), { timeout: 30_000 }).toBe(true)
  const shot = await app.shot('configuration folder ready')
  const colours = await run('convert', [shot, '-format', '%k', 'info:'])
  expect(Number(colours.stdout), 'the window is not blank').toBeGreaterThan(16)
})

test("the page's close button ends the launcher with status 0", async ({ e2e }) => {
  const app = await e2e.start()
  await app.shot('before closing')
  expect(await app.clickExpectingExit('button[aria-label="Close"]')).toBe(0)
})

test('local storage survives a restart in the same home', async ({ e2e }) => {
  const first = await e2e.start()
  await first.browser.execute(() => localStorage.setItem('orlek-e2e-probe', 'kept'))
  const second = await e2e.restart(first)
  await second.shot('restarted')
  expect(await second.browser.execute(() => localStorage.getItem('orlek-e2e-probe'))).toBe('kept')
})

test("a same-origin frame's call to the host is refused: only the top frame has the start's key", async ({ e2e }) => {
  const app = await e2e.start()
  await app.browser.execute(() => {
    const frame = document.createElement('iframe')
    frame.id = 'e2e-probe-frame'
    frame.src = '/index.html'
    document.body.appendChild(frame)
  })
  const frame = await app.browser.$('#e2e-probe-frame')
  await app.browser.waitUntil(
    () => app.browser.execute(() => {
      const probe = document.getElementById('e2e-probe-frame') as HTMLIFrameElement | null
      return probe?.contentDocument?.readyState === 'complete'
    }),
    { timeout: 15_000, timeoutMsg: 'the frame did not load' },
  )
  await app.shot('frame added')
  await app.browser.switchFrame(frame)
  const seen = await app.browser.executeAsync((done: (answer: { host: string; answer: string }) => void) => {
    const host = typeof (window as unknown as { __ORLEK_HOST__?: unknown }).__ORLEK_HOST__
    const channel = (window as unknown as { webkit?: { messageHandlers?: Record<string, { postMessage(text: string): Promise<string> }> } })
      .webkit?.messageHandlers?.orlek
    if (!channel) return done({ host, answer: 'no channel' })
    channel
      .postMessage(JSON.stringify({ cmd: 'ensure_config_dir_exists', args: {} }))
      .then((text) => done({ host, answer: text }), (error: unknown) => done({ host, answer: `rejected: ${String(error)}` }))
  })
  await app.browser.switchFrame(null)
  expect(seen.host).toBe('undefined')
  expect(seen.answer).toBe(JSON.stringify({ err: "call refused: the call does not carry this start's key" }))
  // The top frame's calls still go through.
  expect(await app.browser.executeAsync((done: (answer: string) => void) => {
    const host = (window as unknown as { __ORLEK_HOST__: { invoke(cmd: string): Promise<unknown> } }).__ORLEK_HOST__
    host.invoke('ensure_config_dir_exists').then(() => done('answered'), (error: unknown) => done(`rejected: ${String(error)}`))
  })).toBe('answered')
})
