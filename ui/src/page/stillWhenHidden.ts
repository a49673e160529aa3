// While the page is hidden (the window minimised) its CSS animations still tick, and every tick is a
// frame composited for nobody. The root gets a class then that pauses them (styles/controls.css); they
// go on from where they stood once the page is shown again.
export const PAGE_HIDDEN_CLASS = 'page-hidden'

export function keepStillWhenHidden(doc: Document = document): () => void {
  const follow = () => doc.documentElement.classList.toggle(PAGE_HIDDEN_CLASS, doc.visibilityState === 'hidden')
  follow()
  doc.addEventListener('visibilitychange', follow)
  return () => doc.removeEventListener('visibilitychange', follow)
}
