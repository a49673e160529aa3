// The game files a verification asks to fetch again.
import type { IntegrityFile, VerificationResult } from '../backend/types'

// The changed files, then the missing ones; a path named twice is fetched once (its first entry).
export function filesToFetch(result: Pick<VerificationResult, 'mismatched' | 'missing'>): IntegrityFile[] {
  const seen = new Set<string>()
  const files: IntegrityFile[] = []
  for (const file of [...(result.mismatched ?? []), ...(result.missing ?? [])]) {
    if (seen.has(file.path)) continue
    seen.add(file.path)
    files.push(file)
  }
  return files
}
