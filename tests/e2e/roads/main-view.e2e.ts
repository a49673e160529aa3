// The main view against the sample community in the real window: the splash gives way to it, it shows
// the manifest's background, music and news cards, keeps the default graphics preset in the state file,
// and its title controls answer. (The close button's exit status is the window road's case.)
import { expect, test, type E2E, type LauncherSession } from '../support'

interface SampleManifest {
  game: { graphicsPresets: { id: string; isDefault?: boolean }[] }
  launcherAppearance: { backgroundImgUrl: string; backgroundMusicUrl: string }
  dynamicContent: { carouselItems: { id: number; title: string; url: string; thumbnail: string; duration?: string }[] }
}

// What the page does that the window does not show: the media elements it asked to play and every
// error it logged or left unhandled.
interface PageProbe {
  media: HTMLMediaElement[]
  errors: string[]
}

declare global {
  interface Window {
    __e2eProbe?: PageProbe
    // The page's channel to the launcher's host (the window road calls it the same way).
    __ORLEK_HOST__?: { invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> }
  }
}

async function sampleManifest(e2e: E2E): Promise<SampleManifest> {
  const answer = await fetch(`${e2e.sample.manifestUrl}?t=${Date.now()}`)
  expect(answer.ok, e2e.sample.manifestUrl).toBe(true)
  return (await answer.json()) as SampleManifest
}

// Installed while the splash shows, so the main layout's music and start-up are seen from their start.
// Answers whether the splash was still shown.
function installProbe(app: LauncherSession): Promise<boolean> {
  return app.browser.execute(() => {
    const probe: PageProbe = { media: [], errors: [] }
    window.__e2eProbe = probe
    const play = HTMLMediaElement.prototype.play
    HTMLMediaElement.prototype.play = function (this: HTMLMediaElement) {
      if (!probe.media.includes(this)) probe.media.push(this)
      return play.call(this)
    }
    const logError = console.error.bind(console)
    console.error = (...parts: unknown[]) => {
      probe.errors.push(parts.map(String).join(' '))
      logError(...parts)
    }
    window.addEventListener('unhandledrejection', (event) => probe.errors.push(`unhandled rejection: ${String(event.reason)}`))
    window.addEventListener('error', (event) => probe.errors.push(`error: ${event.message}`))
    return document.querySelector('[data-testid="splash-screen"]') !== null
  })
}

function pageErrors(app: LauncherSession): Promise<string[]> {
  return app.browser.execute(() => [...(window.__e2eProbe?.errors ?? [])])
}

interface MusicView {
  playing: string | null
  pressed: string | null
  title: string | null
  icon: string
  media: { src: string; loop: boolean; volume: number; paused: boolean }[]
}

function musicView(app: LauncherSession): Promise<MusicView> {
  return app.browser.execute(() => {
    const toggle = document.querySelector('button[aria-label="Toggle Music"]')
    return {
      playing: toggle?.getAttribute('data-playing') ?? null,
      pressed: toggle?.getAttribute('aria-pressed') ?? null,
      title: toggle?.getAttribute('title') ?? null,
      icon: toggle?.querySelector('svg')?.getAttribute('class') ?? '',
      media: (window.__e2eProbe?.media ?? []).map((player) => ({
        src: player.src,
        loop: player.loop,
        volume: player.volume,
        paused: player.paused,
      })),
    }
  })
}

interface CardView {
  title: string
  // The whole title shows inside the card (nothing cut off).
  titleFits: boolean
  thumbnail: string
  loaded: boolean
  href: string | null
  badge: string | null
}

function cardViews(app: LauncherSession): Promise<CardView[]> {
  return app.browser.execute(() =>
    [...document.querySelectorAll('[data-testid="carousel-card"]')].map((card) => {
      const image = card.querySelector('img')
      const title = card.querySelector<HTMLElement>('.card__title')
      // A cut-off text reports no overflow of its own (ellipsis, line clamp), so a hidden copy without
      // the cut shows how much room the whole title needs.
      let titleFits = false
      if (title?.parentElement) {
        const whole = title.cloneNode(true) as HTMLElement
        whole.style.cssText = 'display: block; -webkit-line-clamp: none; white-space: normal; overflow: visible; visibility: hidden'
        title.parentElement.appendChild(whole)
        titleFits = whole.offsetHeight <= title.offsetHeight && whole.scrollWidth <= whole.clientWidth
        whole.remove()
      }
      return {
        title: title?.textContent ?? '',
        titleFits,
        thumbnail: image?.getAttribute('src') ?? '',
        loaded: image !== null && image.complete && image.naturalWidth > 0,
        href: card.getAttribute('href'),
        badge: card.querySelector('.card__badge')?.textContent ?? null,
      }
    }),
  )
}

// The index of the card that fills the carousel's viewport, once its slide has come to rest.
function shownCard(app: LauncherSession): Promise<number> {
  return app.browser.execute(() => {
    const viewport = document.querySelector('[data-testid="media-carousel"] .carousel__viewport')?.getBoundingClientRect()
    const cards = [...document.querySelectorAll('[data-testid="carousel-card"]')]
    return cards.findIndex((card) => viewport !== undefined && Math.abs(card.getBoundingClientRect().left - viewport.left) < 1)
  })
}

// Starts the launcher, shows the splash with its logo drawn, and waits for the main view with the
// sample's background and every card picture loaded.
async function openMainView(e2e: E2E, manifest: SampleManifest): Promise<LauncherSession> {
  const app = await e2e.start()
  expect(await installProbe(app), 'the probe is in place before the main view starts').toBe(true)
  // No update is published for this build: the splash says so, with its logo, for two seconds.
  await app.browser.waitUntil(
    () =>
      app.browser.execute(() => {
        const logo = document.querySelector<HTMLImageElement>('[data-testid="splash-screen"] .splash__logo')
        const status = document.querySelector('[data-testid="splash-status"]')?.textContent
        return logo !== null && logo.complete && logo.naturalWidth > 0 && status === 'Sẵn sàng.'
      }),
    { timeout: 15_000, interval: 100, timeoutMsg: 'the splash did not show its logo and "Sẵn sàng."' },
  )
  await app.shot('splash ready')

  await app.waitForSelector('[data-testid="main-layout"]', 30_000)
  const background = manifest.launcherAppearance.backgroundImgUrl
  const cards = manifest.dynamicContent.carouselItems.length
  await app.browser.waitUntil(
    () =>
      app.browser.execute(
        (address: string, count: number) => {
          const image = document.querySelector<HTMLImageElement>('img.layout__background')
          const pictures = [...document.querySelectorAll<HTMLImageElement>('[data-testid="carousel-card"] img')]
          return (
            image?.getAttribute('src') === address &&
            image.complete &&
            image.naturalWidth > 0 &&
            pictures.length === count &&
            pictures.every((picture) => picture.complete && picture.naturalWidth > 0)
          )
        },
        background,
        cards,
      ),
    { timeout: 20_000, timeoutMsg: "the main view did not show the sample's background and cards" },
  )
  return app
}

test("the splash gives way to the main view with the sample's background, news cards and install button", async ({ e2e }) => {
  const manifest = await sampleManifest(e2e)
  const app = await openMainView(e2e, manifest)
  expect(await app.browser.$('[data-testid="splash-screen"]').isExisting()).toBe(false)

  const button = await app.waitForSelector('[data-testid="main-button"]')
  await app.browser.waitUntil(async () => (await button.getText()) === 'Cài đặt game' && (await button.isEnabled()), {
    timeout: 15_000,
    timeoutMsg: 'the main button did not read "Cài đặt game"',
  })
  await app.waitForText('Game chưa được cài đặt')
  await app.shot('main view')

  const background = await app.browser.execute(() => {
    const image = document.querySelector<HTMLImageElement>('img.layout__background')
    return { src: image?.getAttribute('src'), drawn: image !== null && image.naturalWidth > 0, cover: image && getComputedStyle(image).objectFit }
  })
  expect(background).toEqual({ src: manifest.launcherAppearance.backgroundImgUrl, drawn: true, cover: 'cover' })

  const items = manifest.dynamicContent.carouselItems
  expect(items).toHaveLength(3)
  expect(await cardViews(app)).toEqual(
    items.map((item) => ({
      title: item.title,
      titleFits: true,
      thumbnail: item.thumbnail,
      loaded: true,
      href: item.url,
      badge: item.duration === undefined ? null : `▶ ${item.duration}`,
    })),
  )

  // Every card in turn, through its dot.
  for (const [index, item] of items.entries()) {
    await app.browser.$(`button[aria-label="Go to slide ${index + 1}"]`).click()
    await app.browser.waitUntil(async () => (await shownCard(app)) === index, {
      timeout: 5_000,
      timeoutMsg: `card ${index + 1} did not come into view`,
    })
    expect(await app.browser.$(`button[aria-label="Go to slide ${index + 1}"]`).getAttribute('aria-pressed')).toBe('true')
    await app.shot(`card ${index + 1} ${item.title}`)
  }
  expect(await pageErrors(app)).toEqual([])
})

test("after the main view has loaded, local-game-state.json holds the sample manifest's default preset", async ({ e2e }) => {
  const manifest = await sampleManifest(e2e)
  const defaults = manifest.game.graphicsPresets.filter((preset) => preset.isDefault === true)
  expect(defaults, 'the sample marks one preset as its default').toHaveLength(1)

  const app = await openMainView(e2e, manifest)
  const expected = {
    installedVersion: null,
    installedPath: null,
    sampCachePath: null,
    selectedPackageId: null,
    selectedGraphicsPreset: defaults[0]!.id,
    status: 'not_installed',
  }
  await expect.poll(() => app.home.readConfigFile('local-game-state.json'), { timeout: 15_000 }).toBe(JSON.stringify(expected, null, 2))
  expect(Object.keys(app.home.readConfigJson<object>('local-game-state.json')!)).toEqual([
    'installedVersion',
    'installedPath',
    'sampCachePath',
    'selectedPackageId',
    'selectedGraphicsPreset',
    'status',
  ])
  await app.shot('state file written')
})

test('the music toggle pauses the looping background music and starts it again', async ({ e2e }) => {
  const manifest = await sampleManifest(e2e)
  const app = await openMainView(e2e, manifest)
  const music = manifest.launcherAppearance.backgroundMusicUrl
  // The toggle has one icon and title while the music plays and others while it is silent; the one
  // player loops at a tenth of full volume.
  const shown = (playing: boolean) => ({
    playing: String(playing),
    pressed: String(playing),
    title: playing ? 'Tắt nhạc' : 'Bật nhạc',
    icon: expect.stringContaining(playing ? 'lucide-volume-2' : 'lucide-volume-x'),
    media: [{ src: music, loop: true, volume: expect.closeTo(0.1, 5), paused: !playing }],
  })
  await expect.poll(() => musicView(app), { timeout: 10_000 }).toMatchObject(shown(true))
  await app.shot('music playing')

  const toggle = await app.waitForSelector('button[aria-label="Toggle Music"]')
  await toggle.click()
  await expect.poll(() => musicView(app), { timeout: 5_000 }).toMatchObject(shown(false))
  await app.shot('music off')

  await toggle.click()
  await expect.poll(() => musicView(app), { timeout: 5_000 }).toMatchObject(shown(true))
  await app.shot('music on again')
  expect(await pageErrors(app)).toEqual([])
})

test('the window plugin answers the minimise call and the page stays usable', async ({ e2e }) => {
  const manifest = await sampleManifest(e2e)
  const app = await openMainView(e2e, manifest)
  await app.shot('before minimising')

  await (await app.waitForSelector('button[aria-label="Minimize"]')).click()
  // The same call straight to the host: it resolves (Xvfb has no window manager to show the change).
  const answer = await app.browser.executeAsync((done: (answer: string) => void) => {
    const host = window.__ORLEK_HOST__
    if (!host) return done('no host')
    host.invoke('plugin:window|minimize', {}).then(
      (value) => done(`resolved: ${JSON.stringify(value ?? null)}`),
      (error: unknown) => done(`rejected: ${String(error)}`),
    )
  })
  expect(answer).toBe('resolved: null')
  await app.shot('after minimising')

  // The page still answers: a dot brings its card into view.
  await app.browser.$('button[aria-label="Go to slide 2"]').click()
  await app.browser.waitUntil(async () => (await shownCard(app)) === 1, { timeout: 5_000, timeoutMsg: 'the page did not answer the dot' })
  expect(await app.browser.$('[data-testid="main-button"]').getText()).toBe('Cài đặt game')
  expect(app.exitStatus).toBeUndefined()
  await app.shot('still usable')
  expect(await pageErrors(app)).toEqual([])
})
