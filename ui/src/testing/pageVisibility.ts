// The page's visibility as a minimised or restored window sets it: jsdom's document is always
// visible, so a test that hides it defines the state and sends the event the browser would.
export function setPageVisibility(state: DocumentVisibilityState): void {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state })
  document.dispatchEvent(new Event('visibilitychange'))
}

// Back to jsdom's own answer (visible), for the next test.
export function restorePageVisibility(): void {
  Reflect.deleteProperty(document, 'visibilityState')
}
