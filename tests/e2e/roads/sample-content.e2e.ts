// The sample community against the backend itself (no window): what the default settings promise,
// that a fresh machine can install, verify, sync the cache and launch against the sample server.
import { existsSync, readdirSync, rmSync } from 'node:fs'
import path from 'node:path'
import { anUnnamedFileIsOpenIn, expect, gameProcesses, installSampleGame, integrityFiles, invokeCommand, test, waitFor, waitForLauncherArguments } from '../support'

interface VerificationResult {
  mismatched: { path: string }[]
  missing: { path: string }[]
  forbidden: string[]
  unknown_details: { path: string; sha256: string }[]
  is_valid: boolean
}

interface Manifest {
  game: {
    serverInfo: { ip: string; port: number; password: string }
    cacheUrl: string
    integrityCacheUrl: string
    fileHashWhitelistUrl: string
  }
}

async function documentAt<T>(url: string): Promise<T> {
  const answer = await fetch(`${url}?t=${Date.now()}`)
  expect(answer.ok, url).toBe(true)
  return (await answer.json()) as T
}

// What the launch's verification keeps of the stray files after its two passes: the hash whitelist
// admits a file by its lower-cased name and digest, and the two launch programs are exempt.
function strayAfterWhitelist(results: VerificationResult[], whitelist: { fileName: string; hashes: string[] }[]): string[] {
  const admitted = new Map(whitelist.map((entry) => [entry.fileName.toLowerCase(), entry.hashes.map((hash) => hash.toLowerCase())]))
  const stray = new Set<string>()
  for (const result of results) {
    for (const file of result.forbidden) {
      const detail = result.unknown_details.find((entry) => entry.path === file)
      const name = file.slice(file.lastIndexOf('/') + 1).toLowerCase()
      if (detail && admitted.get(name)?.includes(detail.sha256.toLowerCase())) continue
      if (file === 'gta_sa.exe' || file === 'omp-launcher.exe') continue
      stray.add(file)
    }
  }
  return [...stray]
}

test('every preset installs from its package and passes both verification passes', async ({ e2e }) => {
  const home = e2e.freshHome()
  const manifest = await documentAt<Manifest>(e2e.sample.manifestUrl)
  const whitelist = await documentAt<{ fileName: string; hashes: string[] }[]>(manifest.game.fileHashWhitelistUrl)
  for (const preset of e2e.sample.presets) {
    const folder = await installSampleGame(home, home.gameFolder(preset.id), preset.id)
    const verify = async (expectedFiles: ReturnType<typeof integrityFiles>) =>
      (await invokeCommand<VerificationResult>(home, 'smart_verify_game_integrity', {
        installPath: folder,
        gameVersion: e2e.sample.version,
        expectedFiles,
        forbiddenFiles: e2e.sample.forbiddenFiles,
        detectAllUnknownFiles: true,
        graphicsPresetId: preset.id,
      })).ok!
    const all = await verify(integrityFiles(preset.id))
    const critical = await verify(
      integrityFiles(preset.id).filter((file) => file.critical && file.path !== 'gta_sa.exe' && file.path !== 'omp-launcher.exe'),
    )
    expect(critical.forbidden.length, 'the critical pass finds the other plugins and scripts').toBeGreaterThan(0)
    for (const result of [all, critical]) {
      expect(result.mismatched).toEqual([])
      expect(result.missing).toEqual([])
    }
    expect(strayAfterWhitelist([all, critical], whitelist), preset.id).toEqual([])
    // A stray fixture that the whitelist does not admit stays, as the integrity popup will show it.
    const banned = e2e.sample.strayFixtures.find((fixture) => !fixture.whitelisted)!
    expect(strayAfterWhitelist([{ ...all, forbidden: [banned.path], unknown_details: [{ path: banned.path, sha256: banned.sha256 }] }], whitelist)).toEqual([banned.path])
  }
})

test("the launch starts the stand-in game with the manifest's server, fetching what is missing", async ({ e2e }) => {
  const home = e2e.freshHome()
  const folder = await installSampleGame(home, home.gameFolder())
  const { serverInfo } = (await documentAt<Manifest>(e2e.sample.manifestUrl)).game
  const launch = () =>
    invokeCommand<string>(home, 'launch_game_with_omp_launcher', {
      nickname: 'Tester_1',
      host: serverInfo.ip,
      port: serverInfo.port,
      password: serverInfo.password || null,
      gamePath: folder,
      gtaExeUrl: null,
      ompLauncherUrl: null,
    })

  const first = await launch()
  expect(first.ok).toBe('\uFFFD Game launched successfully with Open.MP launcher!')
  expect(await waitForLauncherArguments(folder)).toEqual([
    '--host', serverInfo.ip, '--port', String(serverInfo.port), '--name', 'Tester_1', '--gamepath', folder,
    ...(serverInfo.password ? ['--auth', serverInfo.password] : []),
  ])
  expect(readdirSync(home.clientPackageDir).sort()).toEqual(['omp-client.dll', 'samp.dll'])
  expect((await invokeCommand<boolean>(home, 'check_game_running', { path: folder })).ok).toBe(true)
  for (const pid of gameProcesses(folder)) process.kill(pid, 'SIGTERM')

  // Without the two programs the launch fetches them from the build's default packages, whose
  // digests are the build's defaults.
  for (const program of ['gta_sa.exe', 'omp-launcher.exe']) rmSync(path.join(folder, program))
  const second = await launch()
  expect(second.error).toBeUndefined()
  expect(existsSync(path.join(folder, 'gta_sa.exe')) && existsSync(path.join(folder, 'omp-launcher.exe'))).toBe(true)
})

test('the server client cache arrives whole from its archive, then file by file', async ({ e2e }) => {
  const home = e2e.freshHome()
  const root = path.join(home.gameFolder(), 'cache')
  const { game } = await documentAt<Manifest>(e2e.sample.manifestUrl)
  const sync = () =>
    invokeCommand<string>(home, 'smart_cache_download', {
      cacheUrl: game.cacheUrl,
      integrityCacheUrl: game.integrityCacheUrl,
      serverIp: game.serverInfo.ip,
      serverPort: game.serverInfo.port,
      customCacheRoot: root,
    })
  const folder = path.join(root, e2e.sample.cache.folderName)
  expect((await sync()).ok).toBe(`Cache đã được tải thành công tại: ${folder}`)
  for (const file of e2e.sample.cache.files) expect(existsSync(path.join(folder, file.path)), file.path).toBe(true)

  const removed = e2e.sample.cache.files.filter((file) => /[^\x00-\x7f]/.test(file.path)).slice(0, 2)
  expect(removed.length).toBe(2)
  for (const file of removed) rmSync(path.join(folder, file.path))
  expect((await sync()).ok).toBe('Đã tải thành công 2/2 file(s) cache thiếu')
  expect((await invokeCommand<boolean>(home, 'check_samp_cache_integrity', {
    cacheUrl: game.cacheUrl, serverIp: game.serverInfo.ip, serverPort: game.serverInfo.port, customCacheRoot: root,
  })).ok).toBe(true)
})

test('a game package download breaks off when the server stops mid-transfer, and completes after it is back', async ({ e2e }) => {
  const home = e2e.freshHome()
  const folder = home.gameFolder()
  const { package: gamePackage } = e2e.sample.presets[0]!
  const download = () =>
    invokeCommand(home, 'download_game_files', {
      installPath: folder,
      baseUrl: gamePackage.url.slice(0, gamePackage.url.lastIndexOf('/')),
      filesToDownload: [{ path: gamePackage.name, hash: gamePackage.sha256, size: gamePackage.size }],
    })
  await e2e.server.start({ packageRate: '64k' })
  const interrupted = download()
  // The archive arrives in a file without a name in the game folder and takes its name only once
  // checked.
  const archive = path.join(folder, gamePackage.name)
  await waitFor('the download to begin', () => (anUnnamedFileIsOpenIn(folder) ? true : undefined), 15_000)
  await e2e.server.stop()
  const broken = await interrupted
  expect(broken.error).toMatch(new RegExp(`^File '${gamePackage.name}': `))
  expect(broken.events.at(-1)).toEqual({ event: 'download-finished', payload: { error: broken.error } })
  expect(existsSync(archive), 'a broken-off archive never stays at its target').toBe(false)
  expect(readdirSync(folder), 'nor anything beside it').toEqual([])

  await e2e.server.start({ packageRate: '0' })
  expect((await download()).error).toBeUndefined()
})
