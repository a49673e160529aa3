// The hash whitelist: stray files that verification reports may be admitted when their file name and
// digest are published.
import type { VerificationResult } from '../backend/types'
import { fetchDocument } from './fetch'

// Lower-cased file name -> lower-cased SHA-256 digests.
export type HashWhitelist = Map<string, Set<string>>

// Builds the map from the document. Entries with an empty name or no hash are skipped; a later entry of
// the same name replaces an earlier one. Throws when the document is not an array.
export function buildHashWhitelist(document: unknown): HashWhitelist {
  if (!Array.isArray(document)) throw new TypeError('the hash whitelist is not an array')
  const map: HashWhitelist = new Map()
  for (const entry of document as unknown[]) {
    if (typeof entry !== 'object' || entry === null) continue
    const { fileName, hashes } = entry as { fileName?: unknown; hashes?: unknown }
    if (typeof fileName !== 'string' || fileName === '') continue
    if (!Array.isArray(hashes)) continue
    const digests = hashes.filter((hash): hash is string => typeof hash === 'string' && hash !== '')
    if (digests.length === 0) continue
    map.set(fileName.toLowerCase(), new Set(digests.map((hash) => hash.toLowerCase())))
  }
  return map
}

function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1)
}

// The result without the stray files that the whitelist admits: a `forbidden` path leaves when its
// lower-cased base name is a key whose set holds the lower-cased digest of the `unknown_details` entry
// of exactly that path. `unknown_details` keeps only the details of the paths that stay. The input is
// not changed.
export function admitWhitelistedStrays(result: VerificationResult, whitelist: HashWhitelist): VerificationResult {
  if (whitelist.size === 0 || !Array.isArray(result.unknown_details)) return result
  const admitted = (path: string): boolean => {
    const digests = whitelist.get(baseName(path).toLowerCase())
    const detail = result.unknown_details.find((entry) => entry.path === path)
    return digests !== undefined && detail !== undefined && digests.has(String(detail.sha256).toLowerCase())
  }
  const forbidden = result.forbidden.filter((path) => !admitted(path))
  const staying = new Set(forbidden)
  return {
    ...result,
    forbidden,
    unknown_details: result.unknown_details.filter((entry) => staying.has(entry.path)),
  }
}

// Fetches the whitelist at `url`: null when there is no address or the server refuses it (a status
// outside the 200 range). Any other failure is logged as a warning and gives null, so verification goes
// on without it.
export async function loadHashWhitelist(url: string | null | undefined): Promise<HashWhitelist | null> {
  const address = (url ?? '').trim()
  if (address === '') return null
  try {
    const response = await fetchDocument(address)
    if (!response.ok) return null
    return buildHashWhitelist(await response.json())
  } catch (error) {
    console.warn('Không thể áp dụng whitelist hash:', error)
    return null
  }
}
