// The settings panel in the real window against the sample server: the mods tab's download and
// removal with what they leave on disk, the three recovery tools on an installed sample game, and the
// way from a changed mod that stops the launch to its repair.
import { createHash } from 'node:crypto'
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import path from 'node:path'
import {
  expect,
  installSampleGameForPage,
  invokeCommand,
  sleep,
  test,
  waitFor,
  type E2E,
  type LauncherSession,
  type TestHome,
} from '../support'

interface WhitelistEntry {
  mod_id: string
  file_path: string
  file_hash: string
}

// A home with the sample game installed from its package and recorded in the page's state file.
async function homeWithInstalledGame(e2e: E2E, state: Record<string, unknown> = {}): Promise<{ home: TestHome; folder: string }> {
  const home = e2e.freshHome()
  const { folder } = await installSampleGameForPage(home, { state })
  return { home, folder }
}

const byTestId = (id: string) => `[data-testid="${id}"]`

async function click(app: LauncherSession, selector: string): Promise<void> {
  await (await app.waitForSelector(selector)).click()
}

// Waits until the panel has faded in or out completely, so that a screenshot shows where it ends.
async function panelSettled(app: LauncherSession): Promise<void> {
  await app.browser.waitUntil(
    () => app.browser.execute(() => !document.querySelector('.settings-enter-active, .settings-leave-active')),
    { timeout: 5_000, timeoutMsg: 'the settings panel kept moving' },
  )
}

async function openSettings(app: LauncherSession): Promise<void> {
  await click(app, byTestId('settings-button'))
  await app.waitForText('Hệ thống khôi phục')
  await panelSettled(app)
}

async function textOf(app: LauncherSession, selector: string): Promise<string> {
  return (await app.waitForSelector(selector)).getText()
}

// Marks the page shown now, so that `waitForReload` can tell when another one has replaced it.
async function markPage(app: LauncherSession): Promise<void> {
  await app.browser.execute(() => {
    ;(window as unknown as { e2eOldPage?: boolean }).e2eOldPage = true
  })
}

async function waitForReload(app: LauncherSession): Promise<void> {
  await app.browser.waitUntil(
    async () => {
      try {
        return await app.browser.execute(
          () => document.readyState === 'complete' && !(window as unknown as { e2eOldPage?: boolean }).e2eOldPage,
        )
      } catch {
        return false
      }
    },
    { timeout: 30_000, timeoutMsg: 'the page did not reload' },
  )
}

function sha256Of(file: string): string {
  return createHash('sha256').update(readFileSync(file)).digest('hex').toUpperCase()
}

function whitelistOf(folder: string): WhitelistEntry[] {
  const file = path.join(folder, 'mod-whitelist.json')
  return existsSync(file) ? (JSON.parse(readFileSync(file, 'utf8')) as WhitelistEntry[]) : []
}

test('a sample mod downloads into the game folder and the whitelist, and its removal takes both away', async ({ e2e }) => {
  const { home, folder } = await homeWithInstalledGame(e2e)
  const mod = e2e.sample.mods[0]!
  const app = await e2e.start({ home })
  await app.waitForText('Vào game', 60_000)
  await app.shot('main view')

  await openSettings(app)
  await app.shot('settings open on the system tab')
  await click(app, byTestId('settings-tab-mods'))
  const row = byTestId(`mod-${mod.id}`)
  await app.waitForText(mod.name)
  expect(await textOf(app, `${row} ${byTestId('mod-badge')}`)).toBe(`Thiếu ${mod.files.length} file`)
  await app.shot('mods tab before the download')

  await click(app, `${row} ${byTestId('mod-download')}`)
  await app.browser.waitUntil(async () => (await textOf(app, `${row} ${byTestId('mod-badge')}`)) === 'Đã cài đầy đủ', {
    timeout: 30_000,
    timeoutMsg: 'the mod did not show as installed',
  })
  await app.shot('mod installed')
  for (const file of mod.files) {
    expect(sha256Of(path.join(folder, file.path)), file.path).toBe(file.sha256.toUpperCase())
  }
  const whitelisted = whitelistOf(folder).filter((entry) => entry.mod_id === mod.id)
  expect(whitelisted.map((entry) => entry.file_path).sort()).toEqual(mod.files.map((file) => file.path).sort())

  await click(app, `${row} ${byTestId('mod-remove')}`)
  await app.browser.waitUntil(async () => (await textOf(app, `${row} ${byTestId('mod-badge')}`)) === `Thiếu ${mod.files.length} file`, {
    timeout: 30_000,
    timeoutMsg: 'the mod did not show as removed',
  })
  await app.shot('mod removed')
  for (const file of mod.files) expect(existsSync(path.join(folder, file.path)), file.path).toBe(false)
  expect(whitelistOf(folder).filter((entry) => entry.mod_id === mod.id)).toEqual([])
  expect(existsSync(path.join(folder, 'gta_sa.exe')), 'the game stays').toBe(true)
})

test('the quick recovery turns a stored busy status into an installed game and reloads', async ({ e2e }) => {
  const { home, folder } = await homeWithInstalledGame(e2e, { installedVersion: null, status: 'verifying' })
  const app = await e2e.start({ home })
  // The main view's consistency check turned the interrupted verification into an error to resume.
  await app.waitForText('Thử lại', 60_000)
  await app.shot('interrupted run')

  await openSettings(app)
  await app.shot('settings open')
  await markPage(app)
  await click(app, `${byTestId('tool-smart-reset')} button`)
  // The page reloads 1.5 s after the message, so the shot comes first.
  await app.shot('game found, reloading')
  await waitForReload(app)
  // The new start's stable mods have the game checked once more; the state is final after that.
  await gameManagerIdle(app)
  await app.shot('reloaded as installed')
  expect(home.readConfigJson('local-game-state.json')).toMatchObject({
    installedPath: folder,
    installedVersion: '1.0.0',
    status: 'installed',
  })
})

test('the integrity cache clean-up removes the cache file and closes the panel', async ({ e2e }) => {
  const { home, folder } = await homeWithInstalledGame(e2e)
  const cacheFile = path.join(folder, 'integrity-cache.json')
  expect(existsSync(cacheFile), 'the install made an integrity cache').toBe(true)
  const app = await e2e.start({ home })
  await app.waitForText('Vào game', 60_000)
  // The recovery tools stay locked while the start-up's check of the game runs.
  await app.waitForStartupCheck()

  await openSettings(app)
  await app.shot('settings open')
  await click(app, `${byTestId('tool-clear-cache')} button`)
  await waitFor('the settings panel to close', async () => !(await app.browser.$(byTestId('settings-panel')).isExisting()) || undefined)
  await panelSettled(app)
  await app.shot('panel closed')
  expect(existsSync(cacheFile)).toBe(false)
  expect(existsSync(path.join(folder, 'gta_sa.exe'))).toBe(true)

  await openSettings(app)
  expect(await textOf(app, byTestId('recovery-message'))).toBe('Đã xóa cache integrity. Verification tiếp theo sẽ scan lại toàn bộ.')
  await app.shot('message kept')
})

test('the factory reset deletes the sample game folder after two questions and offers the install again', async ({ e2e }) => {
  const { home, folder } = await homeWithInstalledGame(e2e)
  const app = await e2e.start({ home })
  await app.waitForText('Vào game', 60_000)
  // The recovery tools stay locked while the start-up's check of the game runs.
  await app.waitForStartupCheck()

  await openSettings(app)
  await click(app, `${byTestId('tool-factory-reset')} button`)
  expect(await textOf(app, byTestId('confirm-message'))).toContain(`Thư mục sẽ bị xóa: ${folder}`)
  await app.shot('first question')
  await click(app, byTestId('confirm-yes'))
  await app.waitForText('XÁC NHẬN CUỐI CÙNG')
  await app.shot('second question')
  await markPage(app)
  await click(app, byTestId('confirm-yes'))
  await app.shot('deleting, reloading')
  await waitForReload(app)
  await app.waitForText('Cài đặt game', 60_000)
  await app.shot('reloaded without a game')
  expect(existsSync(folder)).toBe(false)
  expect(home.readConfigJson('local-game-state.json')).toMatchObject({ installedPath: null, installedVersion: null, status: 'not_installed' })
})

// Installs a sample mod the way the mods tab does (every file downloaded with its mod's id and name,
// then the local scan), through the backend before the window opens.
async function installModThroughBackend(home: TestHome, folder: string, mod: E2E['sample']['mods'][number]): Promise<void> {
  for (const file of mod.files) {
    const answer = await invokeCommand(home, 'download_mod_file', {
      downloadUrl: file.url,
      targetPath: path.join(folder, file.path),
      expectedHash: file.sha256.toUpperCase(),
      expectedSize: file.size,
      modId: mod.id,
      modName: mod.name,
    })
    expect(answer.error, file.path).toBeUndefined()
  }
  expect((await invokeCommand(home, 'scan_local_mods', { gamePath: folder })).error).toBeUndefined()
}

async function mainButtonReads(app: LauncherSession, label: string, timeoutMs = 60_000): Promise<void> {
  await app.browser.waitUntil(
    async () => {
      const button = await app.browser.$(byTestId('main-button'))
      return (await button.isExisting()) && (await button.getText()).trim() === label
    },
    { timeout: timeoutMs, timeoutMsg: `the main button never read "${label}"` },
  )
}

// The game manager shows "Vào game" and no flow's progress, and still does a second later.
async function gameManagerIdle(app: LauncherSession): Promise<void> {
  const idle = async () =>
    !(await app.browser.$(byTestId('progress-pill')).isExisting()) &&
    (await app.browser.$(byTestId('main-button')).getText()).trim() === 'Vào game'
  await app.browser.waitUntil(async () => (await idle()) && (await sleep(1_000), await idle()), {
    timeout: 60_000,
    timeoutMsg: 'the game manager did not come to rest on "Vào game"',
  })
}

async function statusBecomes(home: TestHome, status: string): Promise<void> {
  await waitFor(
    `the stored status ${status}`,
    () => (home.readConfigJson<{ status: string }>('local-game-state.json')?.status === status ? true : undefined),
    60_000,
  )
}

test('a changed mod file stops the launch, the next start opens the mods tab, and repairing the mod verifies again', async ({ e2e }) => {
  const { home, folder } = await homeWithInstalledGame(e2e)
  const mod = e2e.sample.mods.find((candidate) => candidate.files.some((file) => file.path.endsWith('.txd'))) ?? e2e.sample.mods[0]!
  await installModThroughBackend(home, folder, mod)
  // A texture: the game files' check does not look at it, so the mod check is the one that finds it.
  const changed = mod.files.find((file) => file.path.endsWith('.txd')) ?? mod.files[0]!
  writeFileSync(path.join(folder, changed.path), 'changed by the test')
  const changedName = path.basename(changed.path)

  const first = await e2e.start({ home })
  await mainButtonReads(first, 'Vào game')
  await (await first.waitForSelector(byTestId('main-button'))).click()
  await (await first.waitForSelector('[data-testid=account-field]')).setValue('Tester_18')
  await click(first, '[data-testid=account-submit]')
  await first.waitForText(`• ${changedName}`, 60_000)
  await mainButtonReads(first, 'Sửa mod')
  await first.shot('launch stopped by the changed mod')
  expect(await first.browser.execute(() => localStorage.getItem('lastModIssueDetected'))).toBe('1')
  expect(home.readConfigJson('local-game-state.json')).toMatchObject({ status: 'repair_needed' })

  // "Sửa mod" opens the panel on the mods tab with the lists loaded again.
  await click(first, byTestId('main-button'))
  const row = byTestId(`mod-${mod.id}`)
  await first.waitForSelector(row)
  await panelSettled(first)
  expect(await first.browser.$(byTestId('settings-tab-mods')).getAttribute('aria-selected')).toBe('true')
  expect(await textOf(first, `${row} ${byTestId('mod-badge')}`)).toBe('Hỏng 1 file')
  await first.shot('"Sửa mod" opens the mods tab')
  await click(first, byTestId('settings-close'))

  const app = await e2e.restart(first)
  await app.waitForSelector(row, 60_000)
  await panelSettled(app)
  expect(await app.browser.$(byTestId('settings-tab-mods')).getAttribute('aria-selected')).toBe('true')
  await app.browser.waitUntil(async () => (await textOf(app, `${row} ${byTestId('mod-badge')}`)) === 'Hỏng 1 file', {
    timeout: 30_000,
    timeoutMsg: 'the changed file was not shown',
  })
  await app.shot('next start opens the mods tab')
  expect(await app.browser.execute(() => localStorage.getItem('lastModIssueDetected'))).toBeNull()

  // The repair: the damaged mod goes, which leaves the mods stable, and the game is verified again.
  await click(app, `${row} ${byTestId('mod-remove')}`)
  await statusBecomes(home, 'installed')
  await app.shot('mod removed, game verified again')
  await click(app, `${row} ${byTestId('mod-download')}`)
  await app.browser.waitUntil(async () => (await textOf(app, `${row} ${byTestId('mod-badge')}`)) === 'Đã cài đầy đủ', {
    timeout: 30_000,
    timeoutMsg: 'the mod did not show as installed again',
  })
  expect(sha256Of(path.join(folder, changed.path))).toBe(changed.sha256.toUpperCase())
  // The stable mods ask for one more verification; the launcher is done once it has ended.
  await gameManagerIdle(app)
  await app.shot('mod installed again')
  expect(home.readConfigJson('local-game-state.json')).toMatchObject({ status: 'installed' })
})
