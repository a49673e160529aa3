// A screenshot of the launcher's window through WebDriver. The web view paints without compositing, so
// it draws only when something on the page changes, and WebKitWebDriver takes a screenshot only after
// the page's next drawing: of a page at rest (nothing moving, as after an error) it would wait for ever.
// While the screenshot is taken, one pixel in the window's corner changes between two fully transparent
// colours every 50 ms: enough for the page to draw, nothing that shows in the picture.
import type { Browser } from 'webdriverio'

const NUDGE_MS = 50

export async function saveWindowScreenshot(browser: Browser, file: string): Promise<void> {
  // A page that is being replaced cuts the script off; the screenshot is then taken all the same, of
  // the page that comes, which draws as it loads.
  await browser
    .execute((every: number) => {
      const pixel = document.createElement('div')
      pixel.dataset.e2eNudge = ''
      pixel.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;background:rgba(0,0,0,0)'
      document.documentElement.append(pixel)
      let flip = false
      const timer = setInterval(() => {
        flip = !flip
        pixel.style.background = flip ? 'rgba(255,255,255,0)' : 'rgba(0,0,0,0)'
      }, every)
      ;(window as unknown as { __e2eStopNudging?: () => void }).__e2eStopNudging = () => {
        clearInterval(timer)
        pixel.remove()
      }
    }, NUDGE_MS)
    .catch(() => undefined)
  try {
    await browser.saveScreenshot(file)
  } finally {
    await browser.execute(() => (window as unknown as { __e2eStopNudging?: () => void }).__e2eStopNudging?.()).catch(() => undefined)
  }
}
