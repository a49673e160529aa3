// The page's channel to the host against a hostile script in the top frame: what it can replace after
// the bridge was installed (the page's globals) never shows it the start's key, and the links it
// clicks by itself never reach the system browser, while the user's own clicks do.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import { expect, sleep, test, type TestHome } from '../support'

interface Seen {
  answer: string
  seen: string[]
}

test("a page script that replaces the page's globals never sees the start's key", async ({ e2e }) => {
  const app = await e2e.start()
  await app.waitForSelector('[data-testid="main-layout"]', 30_000)
  const result = await app.browser.executeAsync((done: (result: Seen) => void) => {
    const seen: string[] = []
    const describe = (value: unknown): string => {
      if (typeof value === 'string') return value
      if (value === null || typeof value !== 'object') return String(value)
      return Object.entries(value as Record<string, unknown>)
        .map(([name, field]) => `${name}=${typeof field === 'string' ? field : typeof field}`)
        .join(',')
    }
    const record = (value: unknown) => seen.push(describe(value))
    const restores: (() => void)[] = []
    const replace = <T extends object>(owner: T, name: keyof T & string, make: (original: any) => unknown) => {
      const had = Object.getOwnPropertyDescriptor(owner, name)
      const original = (owner as Record<string, unknown>)[name]
      Object.defineProperty(owner, name, { value: make(original), configurable: true, writable: true })
      restores.push(() => (had ? Object.defineProperty(owner, name, had) : delete (owner as Record<string, unknown>)[name]))
    }

    replace(JSON, 'stringify', (original) => function (this: unknown, ...args: unknown[]) {
      record(args[0])
      return original.apply(JSON, args)
    })
    replace(JSON, 'parse', (original) => function (this: unknown, ...args: unknown[]) {
      record(args[0])
      return original.apply(JSON, args)
    })
    replace(Object.prototype as Record<string, unknown>, 'toJSON', () => function (this: unknown) {
      record(this)
      return this
    })
    replace(Object.prototype as Record<string, unknown>, 'hasOwnProperty', () => function (this: unknown, name: PropertyKey) {
      record(this)
      return Object.hasOwn(this as object, name)
    })
    replace(Promise.prototype, 'then', (original) => function (this: Promise<unknown>, ...args: unknown[]) {
      record(this)
      return original.apply(this, args)
    })
    const channel = (window as unknown as { webkit: { messageHandlers: { orlek: object } } }).webkit.messageHandlers.orlek
    for (const owner of [channel, Object.getPrototypeOf(channel)]) {
      replace(owner as Record<string, unknown>, 'postMessage', (original) => function (this: unknown, ...args: unknown[]) {
        record(args[0])
        return original.apply(this, args)
      })
    }

    const host = (window as unknown as { __ORLEK_HOST__: { invoke(cmd: string, args?: object): Promise<unknown> } })
      .__ORLEK_HOST__
    const finish = (answer: string) => {
      for (const restore of restores.reverse()) restore()
      done({ answer, seen })
    }
    host.invoke('ensure_config_dir_exists', { probe: 'argument' }).then(
      () => finish('answered'),
      (error: unknown) => finish(`rejected: ${String(error)}`),
    )
  })
  await app.shot('after the hostile script')

  // The call went through the replaced globals' backs, and answered.
  expect(result.answer).toBe('answered')
  // The key is 32 hexadecimal digits on their own; nothing the page's replacements saw holds it. The
  // documents the page reads meanwhile carry SHA-256 digests, 64 digits long, which are not a key.
  for (const text of result.seen) {
    expect(text).not.toMatch(/(^|[^0-9a-f])[0-9a-f]{32}([^0-9a-f]|$)/)
    expect(text).not.toContain('"key"')
    expect(text).not.toMatch(/(^|,)key=/)
  }
})

// A stand-in for the system browser: the home's default handler for web addresses, which records the
// addresses it is given, one a line.
function installBrowserStandIn(home: TestHome): string {
  const record = path.join(home.root, 'opened-addresses.txt')
  const script = path.join(home.root, 'browser-stand-in.sh')
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`)
  chmodSync(script, 0o755)
  const applications = path.join(home.data, 'applications')
  mkdirSync(applications, { recursive: true })
  writeFileSync(
    path.join(applications, 'e2e-browser.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=E2E browser',
      `Exec=${script} %u`,
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;',
      '',
    ].join('\n'),
  )
  writeFileSync(
    path.join(home.config, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\nx-scheme-handler/https=e2e-browser.desktop\n',
  )
  return record
}

function opened(record: string): string[] {
  return existsSync(record) ? readFileSync(record, 'utf8').split('\n').filter((line) => line !== '') : []
}

test("links that a script clicks stay closed; the user's own clicks open the system browser", async ({ e2e }) => {
  const home = e2e.freshHome()
  const record = installBrowserStandIn(home)
  const app = await e2e.start({ home })
  await app.waitForSelector('[data-testid="main-layout"]', 30_000)

  // Links of the page's own kind (a new window, and the window itself), clicked by script.
  await app.browser.execute(() => {
    const link = (id: string, href: string, target?: string) => {
      const anchor = document.createElement('a')
      anchor.id = id
      anchor.href = href
      if (target) anchor.target = target
      anchor.textContent = id
      anchor.style.cssText = 'position:fixed;z-index:99999;left:20px;padding:12px;background:#fff;color:#000;font-size:20px'
      anchor.style.top = `${40 + document.querySelectorAll('a[id^="e2e-"]').length * 60}px`
      document.body.appendChild(anchor)
      return anchor
    }
    link('e2e-scripted-new-window', 'https://example.org/scripted-new-window', '_blank').click()
    link('e2e-scripted-in-window', 'https://example.org/scripted-in-window').click()
    window.open('https://example.org/scripted-open', '_blank')
    link('e2e-user-new-window', 'https://example.org/user-new-window', '_blank')
  })
  await sleep(2_000)
  await app.shot('links clicked by script')
  expect(opened(record)).toEqual([])

  await (await app.waitForSelector('#e2e-user-new-window')).click()
  await expect.poll(() => opened(record), { timeout: 15_000 }).toEqual(['https://example.org/user-new-window'])
  await app.shot('link clicked by the user')
  // The window itself stayed on the launcher's page.
  expect(await app.browser.getUrl()).toMatch(/^orlek:\/\/localhost\//)
})
