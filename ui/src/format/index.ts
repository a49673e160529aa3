export { compareVersions } from './versions'
export { formatBytes, formatRam, formatRemainingTime } from './sizes'
