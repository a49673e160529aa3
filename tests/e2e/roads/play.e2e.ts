// The play road in the real window: "Vào game" with a nickname, the two verification passes, the
// server cache synced, the stand-in launcher started and the game watched; and the way back from a
// changed game file or a stray script through the integrity popup and the repair.
import { copyFileSync, existsSync, readFileSync, writeFileSync } from 'node:fs'
import { createHash } from 'node:crypto'
import path from 'node:path'
import {
  expect,
  gameProcesses,
  installSampleGameForPage,
  launcherArgumentsFile,
  test,
  waitFor,
  waitForLauncherArguments,
  type E2E,
  type LauncherSession,
} from '../support'

const NICKNAME = 'Tester_01'

// A home with the sample game installed from its package (as a finished first install leaves it) and
// the state file of an installed game, so the page opens on "Vào game".
async function installedGame(e2e: E2E) {
  const home = e2e.freshHome()
  const { folder, preset } = await installSampleGameForPage(home)
  return { home, folder, preset }
}

// A screenshot of the window once the page has painted its latest changes: the web view's snapshot is
// the last frame it drew, which trails the page until two animation frames have passed.
async function shot(app: LauncherSession, step: string): Promise<void> {
  await app.browser.executeAsync((done: () => void) => requestAnimationFrame(() => requestAnimationFrame(() => done())))
  await app.shot(step)
}

const sha256Of = (file: string) => createHash('sha256').update(readFileSync(file)).digest('hex')

async function mainButtonReads(app: LauncherSession, label: string, timeoutMs = 30_000): Promise<void> {
  await app.browser.waitUntil(
    async () => {
      const button = await app.browser.$('[data-testid=main-button]')
      return (await button.isExisting()) && (await button.getText()).trim() === label
    },
    { timeout: timeoutMs, timeoutMsg: `the main button never read "${label}"` },
  )
}

// Opens the account dialog from the main button and plays with `nickname`.
async function playAs(app: LauncherSession, nickname: string): Promise<void> {
  await mainButtonReads(app, 'Vào game')
  await (await app.browser.$('[data-testid=main-button]')).click()
  const field = await app.waitForSelector('[data-testid=account-field]')
  await app.waitForText('Nhớ tài khoản')
  await field.setValue(nickname)
  await shot(app, `account dialog with ${nickname}`)
  await (await app.browser.$('[data-testid=account-submit]')).click()
}

function expectedArguments(e2e: E2E, folder: string, nickname: string): string[] {
  const { ip, port, password } = e2e.sample.server
  return ['--host', ip, '--port', String(port), '--name', nickname, '--gamepath', folder, ...(password ? ['--auth', password] : [])]
}

// Waits for the launch, checks the launcher's arguments, and stops the stand-in game once the page
// has seen it running.
async function expectLaunchAndStopGame(e2e: E2E, app: LauncherSession, folder: string, nickname: string): Promise<void> {
  expect(await waitForLauncherArguments(folder, 60_000)).toEqual(expectedArguments(e2e, folder, nickname))
  await mainButtonReads(app, 'Game đang chạy')
  await app.waitForText('Game đang chạy...')
  const running = await mainButtonBox(app)
  await shot(app, 'game running')
  for (const pid of gameProcesses(folder)) process.kill(pid, 'SIGTERM')
  await mainButtonReads(app, 'Vào game')
  const ready = await mainButtonBox(app)
  await shot(app, 'game stopped')
  // The button keeps its size when the game starts and stops, and each label fits in it.
  expect(running.width).toBe(ready.width)
  expect(running.height).toBe(ready.height)
  for (const box of [running, ready]) expect(box.labelWidth, 'the label fits the button').toBeLessThanOrEqual(box.width)
}

interface ButtonBox {
  width: number
  height: number
  labelWidth: number
}

function mainButtonBox(app: LauncherSession): Promise<ButtonBox> {
  return app.browser.execute(() => {
    const button = document.querySelector('[data-testid=main-button]')!
    const label = button.querySelector('.main-button__content')!
    const box = button.getBoundingClientRect()
    return { width: box.width, height: box.height, labelWidth: label.getBoundingClientRect().width }
  })
}

test('"Vào game" with a new nickname verifies, syncs the server cache and starts the game', async ({ e2e }) => {
  const { home, folder, preset } = await installedGame(e2e)
  const app = await e2e.start({ home })
  // The start-up's mods load finds the mods stable and has the game checked without a launch; the
  // player presses "Vào game" once that check has given the button back.
  await app.waitForStartupCheck()
  await mainButtonReads(app, 'Vào game')
  await app.waitForText(`Game đã cài đặt (v${e2e.sample.version})`)
  await shot(app, 'main view')

  await playAs(app, NICKNAME)
  await shot(app, 'checking')
  await expectLaunchAndStopGame(e2e, app, folder, NICKNAME)

  const cacheFolder = path.join(folder, 'cache', e2e.sample.cache.folderName)
  for (const file of e2e.sample.cache.files) expect(existsSync(path.join(cacheFolder, file.path)), file.path).toBe(true)
  expect(home.readConfigJson('launcher-config.json')).toEqual({ savedAccounts: [NICKNAME], rememberedAccount: '' })
  expect(home.readConfigJson('local-game-state.json')).toMatchObject({ status: 'installed', selectedGraphicsPreset: preset.id })
  expect(await app.pageText()).not.toContain('Có lỗi xảy ra')
})

test('a changed game file is listed in the integrity popup, repaired, and the game then starts', async ({ e2e }) => {
  const { home, folder, preset } = await installedGame(e2e)
  const changed = preset.files.find((file) => file.kind === 'hashed' && !file.critical)!
  const changedPath = path.join(folder, changed.path)
  writeFileSync(changedPath, Buffer.alloc(changed.size, 0x41))
  const app = await e2e.start({ home })

  // The start-up's mods load finds the mods stable and has the game checked without a launch, which
  // finds the changed file before anybody presses "Vào game".
  const popup = await app.waitForSelector('[data-testid=integrity-popup]', 60_000)
  await app.waitForText('Phát hiện Tệp tin không hợp lệ!')
  expect(await (await app.browser.$('[data-testid=integrity-mismatched]')).getText()).toContain(changed.path)
  expect(await (await app.browser.$('[data-testid=integrity-forbidden]')).isExisting()).toBe(false)
  const buttons = await app.browser.execute(() =>
    Array.from(document.querySelectorAll('[data-testid=integrity-popup] footer button'), (button) => button.textContent?.trim()),
  )
  expect(buttons).toEqual(['Đóng', 'Tiến hành sửa lỗi', 'Sửa mod'])
  await shot(app, 'integrity popup')
  expect(home.readConfigJson('local-game-state.json')).toMatchObject({ status: 'repair_needed' })
  expect(existsSync(launcherArgumentsFile(folder))).toBe(false)

  await (await app.browser.$('[data-testid=repair-button]')).click()
  await popup.waitForExist({ reverse: true, timeout: 15_000 })
  await mainButtonReads(app, 'Vào game', 60_000)
  await shot(app, 'repaired')
  expect(sha256Of(changedPath)).toBe(changed.sha256)
  expect(home.readConfigJson('local-game-state.json')).toMatchObject({ status: 'installed', installedVersion: e2e.sample.version })

  await playAs(app, NICKNAME)
  await expectLaunchAndStopGame(e2e, app, folder, NICKNAME)
})

test('a stray script is listed with its digest and removed by the repair; a whitelisted plugin stays', async ({ e2e }) => {
  const { home, folder } = await installedGame(e2e)
  const banned = e2e.sample.strayFixtures.find((fixture) => !fixture.whitelisted)!
  const admitted = e2e.sample.strayFixtures.find((fixture) => fixture.whitelisted)!
  for (const fixture of [banned, admitted]) copyFileSync(fixture.file, path.join(folder, fixture.path))
  const app = await e2e.start({ home })

  // The start-up's check without a launch (after the stable mods load) finds the stray files.
  await app.waitForSelector('[data-testid=integrity-popup]', 60_000)
  const strays = await (await app.browser.$('[data-testid=integrity-forbidden]')).getText()
  expect(strays).toContain(banned.path)
  expect(strays).toContain(`SHA256: ${banned.sha256}`)
  expect(strays).not.toContain(admitted.path)
  await shot(app, 'stray script listed')

  await (await app.browser.$('[data-testid=repair-button]')).click()
  await waitFor('the stray script to be removed', () => (existsSync(path.join(folder, banned.path)) ? undefined : true), 30_000)
  await mainButtonReads(app, 'Vào game', 60_000)
  await shot(app, 'stray script removed')
  expect(existsSync(path.join(folder, admitted.path))).toBe(true)

  await playAs(app, NICKNAME)
  await expectLaunchAndStopGame(e2e, app, folder, NICKNAME)
})

interface Box {
  top: number
  bottom: number
  left: number
  right: number
}

interface AccountDialogLayout {
  dialog: Box
  list: (Box & { scrolls: boolean }) | null
  toggle: Box
  submit: Box
}

function accountDialogLayout(app: LauncherSession): Promise<AccountDialogLayout> {
  return app.browser.execute(() => {
    const box = (element: Element) => {
      const { top, bottom, left, right } = element.getBoundingClientRect()
      return { top, bottom, left, right }
    }
    const list = document.querySelector('[data-testid=account-list]')
    return {
      dialog: box(document.querySelector('[data-testid=account-dialog] [role=dialog]')!),
      list: list ? { ...box(list), scrolls: list.scrollHeight > list.clientHeight } : null,
      toggle: box(document.querySelector('.account__remember')!),
      submit: box(document.querySelector('[data-testid=account-submit]')!),
    }
  })
}

const overlaps = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom

test('the saved-account list stays inside the account dialog and never covers its toggle or button', async ({ e2e }) => {
  const { home } = await installedGame(e2e)
  const accounts = ['Alpha_1', 'Bravo_2', 'Charlie_3', 'Delta_4', 'Echo_5']
  home.writeConfigFile('launcher-config.json', { savedAccounts: accounts, rememberedAccount: '' })
  const app = await e2e.start({ home })
  await app.waitForStartupCheck()
  await mainButtonReads(app, 'Vào game')
  await (await app.browser.$('[data-testid=main-button]')).click()
  // The field has the focus as the dialog opens, and the list of saved accounts is open with it.
  await app.waitForSelector('[data-testid=account-field]')
  await app.waitForSelector('[data-testid=account-list]')
  await shot(app, 'account dialog with five saved accounts')

  const open = await accountDialogLayout(app)
  expect(open.list, 'the list is open').not.toBeNull()
  expect(open.list!.scrolls, 'a long list scrolls').toBe(true)
  expect(open.list!.top).toBeGreaterThanOrEqual(open.dialog.top)
  expect(open.list!.bottom).toBeLessThanOrEqual(open.dialog.bottom)
  expect(overlaps(open.list!, open.toggle), 'the list covers the toggle').toBe(false)
  expect(overlaps(open.list!, open.submit), 'the list covers the button').toBe(false)

  // A press on the toggle reaches it and closes the list.
  const toggle = await app.browser.$('[data-testid=remember-toggle]')
  expect(await toggle.isSelected()).toBe(false)
  await (await app.browser.$('.account__remember')).click()
  expect(await toggle.isSelected()).toBe(true)
  await (await app.browser.$('[data-testid=account-list]')).waitForExist({ reverse: true, timeout: 5_000 })
  await shot(app, 'toggle pressed, list closed')

  // Typing one account's whole name leaves the list nothing to offer.
  const field = await app.browser.$('[data-testid=account-field]')
  await field.click()
  await app.waitForSelector('[data-testid=account-list]')
  await field.setValue('Charlie')
  expect(await app.browser.$$('[data-testid=account-entry]').length).toBe(1)
  await field.setValue('Charlie_3')
  await (await app.browser.$('[data-testid=account-list]')).waitForExist({ reverse: true, timeout: 5_000 })
  await shot(app, 'the only match typed')
})
