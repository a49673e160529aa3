// Versions are dotted numbers ("1.0.12"); a part that is missing or not a number counts as 0, so
// "1.0" equals "1.0.0" and "1.10" is newer than "1.9".
function versionParts(version: string): number[] {
  return version.split('.').map((part) => {
    const value = Number(part)
    return Number.isFinite(value) ? value : 0
  })
}

// 1 when `a` is newer than `b`, -1 when it is older, 0 when they are the same version. Throws when
// either is not a text (a manifest that gives the version as a number), which callers report.
export function compareVersions(a: string, b: string): number {
  const left = versionParts(a)
  const right = versionParts(b)
  const length = Math.max(left.length, right.length)
  for (let index = 0; index < length; index++) {
    const difference = (left[index] ?? 0) - (right[index] ?? 0)
    if (difference > 0) return 1
    if (difference < 0) return -1
  }
  return 0
}
