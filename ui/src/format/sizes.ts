// Texts for sizes and times that the progress display, the install dialog and the status line share.

const BYTE_UNITS = ['Bytes', 'KB', 'MB', 'GB', 'TB'] as const

// Rounded to `decimals`, with trailing zeros dropped (1.50 -> "1.5", 2.00 -> "2").
function rounded(value: number, decimals: number): number {
  return Number.parseFloat(value.toFixed(decimals))
}

// A byte count in the largest unit in which it is at least 1; a value that would read 0.1 to 0.99 in
// the next unit up is given in that unit ("0.2 MB" rather than "200 KB").
export function formatBytes(bytes: number | null | undefined, decimals = 2): string {
  if (bytes === null || bytes === undefined || !(bytes > 0)) return '0 Bytes'
  const places = Math.max(0, Math.floor(decimals))
  const last = BYTE_UNITS.length - 1
  let unit = Math.min(last, Math.max(0, Math.floor(Math.log(bytes) / Math.log(1024))))
  if (unit < last) {
    const inNext = rounded(bytes / 1024 ** (unit + 1), places)
    if (inNext >= 0.1 && inNext < 1) unit += 1
  }
  return `${rounded(bytes / 1024 ** unit, places)} ${BYTE_UNITS[unit]}`
}

// Memory given in megabytes, as the presets' requirements give it.
export function formatRam(megabytes: number | null | undefined): string {
  if (megabytes === null || megabytes === undefined || !(megabytes > 0)) return '0 MB'
  if (megabytes >= 1024) return `${rounded(megabytes / 1024, 1)} GB`
  return `${megabytes} MB`
}

// The time left of a download. The total is rounded before it is split, so 59.6 s reads "1 phút 0 giây"
// and never "60 giây".
export function formatRemainingTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds <= 0) return ''
  const total = Math.round(seconds)
  if (total < 60) return `còn lại ~${total} giây`
  if (total < 3600) return `còn lại ~${Math.floor(total / 60)} phút ${total % 60} giây`
  return `còn lại ~${Math.floor(total / 3600)} giờ ${Math.floor((total % 3600) / 60)} phút`
}
