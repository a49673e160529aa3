// The local-storage key that carries "mods need attention" from a launch check to the next start of the
// settings panel. Storage failures are ignored on both sides.
const KEY = 'lastModIssueDetected'

export function markModIssueDetected(): void {
  try {
    window.localStorage.setItem(KEY, '1')
  } catch {
    // The flag is a convenience; a launch check does not fail for it.
  }
}

// True once when the flag is set: it is removed as it is read.
export function takeModIssueDetected(): boolean {
  try {
    if (window.localStorage.getItem(KEY) !== '1') return false
    window.localStorage.removeItem(KEY)
    return true
  } catch {
    return false
  }
}
