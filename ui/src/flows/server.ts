// The game server that the manifest names, as the cache commands and the launch need it.
import type { GameData, ManifestServerInfo } from '../documents/types'

// The manifest's `serverInfo` when it has an address and a port that a command can take (an integer
// from 1 to 65535); null when it is missing or malformed.
export function manifestServer(gameData: GameData | null | undefined): ManifestServerInfo | null {
  const server = gameData?.serverInfo as Partial<ManifestServerInfo> | null | undefined
  if (typeof server !== 'object' || server === null) return null
  const { ip, port } = server
  if (typeof ip !== 'string' || ip.trim() === '') return null
  if (typeof port !== 'number' || !Number.isInteger(port) || port < 1 || port > 65535) return null
  return server as ManifestServerInfo
}
