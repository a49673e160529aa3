// The first install from the install dialog: the archive package on the volume that holds the
// user's home, its progress in the pill, and an interrupted download that a retry completes.
import { existsSync, readdirSync } from 'node:fs'
import path from 'node:path'
import { expect, samplePreset, sleep, test, type E2E, type LauncherSession } from '../support'

interface LocalGameState {
  installedVersion: string | null
  installedPath: string | null
  status: string
}

const MAIN_BUTTON = '[data-testid=main-button]'
const PILL = '[data-testid=progress-pill]'
const INSTALL_TIMEOUT = 180_000

// The listed mount path through which `folder` is reached: the longest one it lies under.
function mountHolding(mounts: string[], folder: string): string | undefined {
  const under = (mount: string) => mount === '/' || folder === mount || folder.startsWith(`${mount.replace(/\/+$/, '')}/`)
  return mounts.filter(under).sort((a, b) => b.length - a.length)[0]
}

async function mainButtonText(app: LauncherSession): Promise<string> {
  return (await app.waitForSelector(MAIN_BUTTON)).getText()
}

// Opens the install dialog from the main button, chooses the volume that holds the case's HOME and
// confirms; answers the game folder the dialog suggested.
async function installFromDialog(e2e: E2E, app: LauncherSession, inTheDialog?: () => Promise<void>): Promise<string> {
  await expect.poll(() => mainButtonText(app), { timeout: 60_000 }).toBe('Cài đặt game')
  await app.shot('main view before install')
  await (await app.waitForSelector(MAIN_BUTTON)).click()
  await app.waitForSelector('[data-testid=install-menu]')
  await app.waitForText('Chọn ổ đĩa cài đặt')

  // The drive list is the machine's own volumes, shown as mount paths.
  await app.browser.waitUntil(async () => (await app.browser.$$('[data-testid=drive]').length) > 0, {
    timeout: 30_000,
    timeoutMsg: 'the install dialog listed no drive',
  })
  await app.shot('install dialog opened')
  const mounts = await app.browser.execute(() =>
    Array.from(document.querySelectorAll('[data-testid=drive]'), (button) => button.textContent?.trim() ?? ''),
  )
  for (const mount of mounts) expect(mount.startsWith('/'), `a drive is a mount path: ${mount}`).toBe(true)
  const home = app.home.home
  const holder = mountHolding(mounts, home)
  if (holder === undefined) {
    throw new Error(`no listed volume holds the case's HOME ${home}; the dialog listed: ${mounts.join(', ')}`)
  }
  await (await app.browser.$$('[data-testid=drive]'))[mounts.indexOf(holder)]!.click()
  const folder = path.join(home, e2e.sample.gameId)
  // Read as the page holds it: the rendered text breaks the line between the label and the path.
  const suggested = () => app.browser.execute(() => document.querySelector('[data-testid=install-path]')?.textContent?.trim())
  await app.browser.waitUntil(async () => (await suggested()) === `Đường dẫn cài đặt: ${folder}`, {
    timeout: 15_000,
    timeoutMsg: `the dialog did not suggest ${folder}`,
  })
  await app.waitForText('Mặc định')
  await app.shot('install dialog with the home volume chosen')
  await inTheDialog?.()

  await (await app.waitForSelector('[data-testid=install-confirm]')).click()
  await app.waitForSelector(PILL)
  return folder
}

// The pill's message line as the page holds it (WebDriver's rendered text leaves out the ellipsised line).
async function pillText(app: LauncherSession): Promise<string> {
  return app.browser.execute(() => document.querySelector('[data-testid=progress-text]')?.textContent ?? '')
}

// The percentage the pill shows while the package downloads, once it is above 0.
async function waitForDownloadProgress(app: LauncherSession): Promise<void> {
  const seen = new Set<string>()
  await app.browser
    .waitUntil(
      async () => {
        const text = await pillText(app)
        seen.add(text)
        const match = /Đang tải file \d+\/1: .+ - (\d+)%/.exec(text)
        return match !== null && Number(match[1]) > 0
      },
      { timeout: 60_000, interval: 200 },
    )
    .catch(() => {
      throw new Error(`the pill showed no download progress; it showed: ${[...seen].join(' | ')}`)
    })
}

// The main button follows the store at once; the store's file is written just after, so it is waited for.
async function expectInstalled(e2e: E2E, app: LauncherSession, folder: string): Promise<void> {
  const state = () => app.home.readConfigJson<LocalGameState>('local-game-state.json')
  await expect.poll(() => state()?.status, { timeout: 10_000, interval: 100 }).toBe('installed')
  expect(state()).toMatchObject({ status: 'installed', installedPath: folder, installedVersion: e2e.sample.version })
  expect(existsSync(path.join(folder, 'integrity-cache.json')), 'the integrity cache is in the game folder').toBe(true)
  const preset = samplePreset()
  expect(existsSync(path.join(folder, preset.package.name)), 'the package is removed after the extraction').toBe(false)
  for (const file of preset.files.slice(0, 5)) expect(existsSync(path.join(folder, file.path)), file.path).toBe(true)
}

// An nginx rate at which the package takes about `seconds` to arrive.
function rateFor(seconds: number): string {
  return `${Math.max(1, Math.ceil(samplePreset().package.size / 1024 / seconds))}k`
}

test('a first install from the dialog downloads the package into the home volume and ends in "Vào game"', async ({ e2e }) => {
  await e2e.server.start({ packageRate: rateFor(6) })
  const app = await e2e.start()
  const folder = await installFromDialog(e2e, app)

  await waitForDownloadProgress(app)
  expect(await app.pageText()).toContain('📦 Cài đặt lần đầu')
  await app.shot('package download in the pill')

  await expect.poll(() => mainButtonText(app).catch(() => ''), { timeout: INSTALL_TIMEOUT, interval: 250 }).toBe('Vào game')
  await app.shot('installed')
  expect(await app.pageText()).toContain(`Game đã cài đặt (v${e2e.sample.version})`)
  await expectInstalled(e2e, app, folder)
})

test('an install whose server goes away mid-download ends in "Thử lại (ZIP)" and the retry completes it', async ({ e2e }) => {
  await e2e.server.start({ packageRate: rateFor(120) })
  const app = await e2e.start()
  const folder = await installFromDialog(e2e, app)
  await waitForDownloadProgress(app)
  await app.shot('package download under way')

  await e2e.server.stop()
  await expect.poll(() => mainButtonText(app).catch(() => ''), { timeout: INSTALL_TIMEOUT, interval: 250 }).toBe('Thử lại (ZIP)')
  await app.shot('download broken off')
  expect(await (await app.waitForSelector('[data-testid=error-text]')).getText()).toMatch(
    /^Lỗi khi tải\/giải nén file game\.zip: .+\. Vui lòng thử lại hoặc kiểm tra kết nối mạng\.$/,
  )
  expect(app.home.readConfigJson<LocalGameState>('local-game-state.json')).toMatchObject({
    status: 'zip_failed',
    installedPath: folder,
    installedVersion: null,
  })
  // Nothing of the broken download is left where the archive goes, not even a hidden staging file.
  const left = existsSync(folder) ? readdirSync(folder) : []
  expect(left.filter((name) => name.includes(samplePreset().package.name))).toEqual([])

  await e2e.server.start({ packageRate: rateFor(6) })
  await (await app.waitForSelector(MAIN_BUTTON)).click()
  await waitForDownloadProgress(app)
  await app.shot('retry downloading')
  await expect.poll(() => mainButtonText(app).catch(() => ''), { timeout: INSTALL_TIMEOUT, interval: 250 }).toBe('Vào game')
  await app.shot('installed after the retry')
  await expectInstalled(e2e, app, folder)
})

const UNREACHABLE = 'Không thể kết nối tới máy chủ, vui lòng thử lại.'

// The install dialog's outer height in each of its two tabs.
async function installDialogHeights(app: LauncherSession): Promise<Record<'new' | 'existing', number>> {
  const height = () => app.browser.execute(() => document.querySelector('[data-testid=install-menu] [role=dialog]')!.getBoundingClientRect().height)
  await (await app.waitForSelector('[data-testid=mode-existing]')).click()
  await app.waitForText('Chọn thư mục game hiện có')
  await app.shot('install dialog on its existing-folder tab')
  const existing = await height()
  await (await app.waitForSelector('[data-testid=mode-new]')).click()
  await app.waitForText('Chọn ổ đĩa cài đặt')
  return { new: await height(), existing }
}

test('a server that cannot be reached at start is reported, and the main button reads the manifest again once it is back', async ({ e2e }) => {
  await e2e.server.stop()
  const app = await e2e.start()
  expect(await (await app.waitForSelector('[data-testid=error-text]', 60_000)).getText()).toBe(UNREACHABLE)
  expect(await mainButtonText(app)).toBe('Cài đặt game')
  await app.shot('server unreachable at start')

  // Still down: the press reads the manifest again, fails, and says so again without opening the dialog.
  await (await app.waitForSelector(MAIN_BUTTON)).click()
  await app.browser.waitUntil(
    async () => (await app.browser.$('[data-testid=error-text]').isExisting()) && (await (await app.browser.$(MAIN_BUTTON)).isEnabled()),
    { timeout: 30_000, timeoutMsg: 'the press never ended with the error box again' },
  )
  expect(await (await app.waitForSelector('[data-testid=error-text]')).getText()).toBe(UNREACHABLE)
  expect(await app.browser.$('[data-testid=install-menu]').isExisting()).toBe(false)
  await app.shot('still unreachable after a press')

  // Back: the next press loads the manifest (the news cards come with it) and opens the dialog with
  // the presets, and the install goes on as usual.
  await e2e.server.start({ packageRate: rateFor(6) })
  const folder = await installFromDialogWithHeights(e2e, app)
  expect(await app.browser.$$('[data-testid=carousel-card]').length).toBeGreaterThan(0)
  expect(await app.browser.$('[data-testid=error-box]').isExisting()).toBe(false)
  await expect.poll(() => mainButtonText(app).catch(() => ''), { timeout: INSTALL_TIMEOUT, interval: 250 }).toBe('Vào game')
  await app.shot('installed after the server came back')
  await expectInstalled(e2e, app, folder)
})

// The install from the dialog, with the dialog's height compared between its tabs on the way.
async function installFromDialogWithHeights(e2e: E2E, app: LauncherSession): Promise<string> {
  let heights: Record<'new' | 'existing', number> | undefined
  const folder = await installFromDialog(e2e, app, async () => {
    heights = await installDialogHeights(app)
  })
  expect(heights!.existing, 'the dialog keeps its height between its tabs').toBe(heights!.new)
  return folder
}

test('an install broken off by closing the launcher comes back as the retry of the package, not as a damaged game', async ({ e2e }) => {
  await e2e.server.start({ packageRate: rateFor(120) })
  const first = await e2e.start()
  const folder = await installFromDialog(e2e, first)
  await waitForDownloadProgress(first)
  await first.shot('package download under way')
  expect(await first.clickExpectingExit('button[aria-label="Close"]')).toBe(0)
  expect(first.home.readConfigJson<LocalGameState>('local-game-state.json')).toMatchObject({ status: 'downloading_zip', installedPath: folder })

  await e2e.server.start({ packageRate: rateFor(6) })
  const app = await e2e.start({ home: first.home })
  await expect.poll(() => mainButtonText(app).catch(() => ''), { timeout: 60_000, interval: 250 }).toBe('Thử lại (ZIP)')
  await app.shot('broken install at the next start')
  // The start-up's mods load has come and gone by now; the retry is still what the main button offers
  // and the integrity popup never opened.
  await sleep(8_000)
  expect(await mainButtonText(app)).toBe('Thử lại (ZIP)')
  expect(await app.browser.$('[data-testid=integrity-popup]').isExisting()).toBe(false)
  expect(await app.pageText()).not.toContain('Phát hiện Tệp tin không hợp lệ!')
  expect(app.home.readConfigJson<LocalGameState>('local-game-state.json')).toMatchObject({ status: 'zip_failed', installedPath: folder })
  await app.shot('retry still offered after the mods load')

  await (await app.waitForSelector(MAIN_BUTTON)).click()
  await waitForDownloadProgress(app)
  await app.shot('retry downloading after the restart')
  await expect.poll(() => mainButtonText(app).catch(() => ''), { timeout: INSTALL_TIMEOUT, interval: 250 }).toBe('Vào game')
  await app.shot('installed after the restart')
  await expectInstalled(e2e, app, folder)
})
