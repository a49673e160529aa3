// Whether the game of the recorded folder runs, and the Discord presence that follows it.
import type { ServerInfo } from '../backend/types'
import * as bridge from '../bridge'
import { LAUNCHER_PRESENCE_DETAILS } from '../config'
import type { GameStore } from '../stores/game'
import type { UserStore } from '../stores/user'

export const RUNNING_POLL_MS = 3000

// The game can run only from an installed folder, or one that needs repair or ended in an error.
const POLLED_STATUSES: readonly string[] = ['installed', 'repair_needed', 'error']

// One running check: false without a command outside the polled statuses; a failing check counts as
// not running.
export async function checkGameRunning(game: GameStore): Promise<boolean> {
  const folder = game.localState.installedPath
  if (!folder || !POLLED_STATUSES.includes(game.localState.status)) return false
  try {
    return (await bridge.invoke<boolean>('check_game_running', { path: folder })) === true
  } catch (error) {
    console.error('Lỗi khi kiểm tra trạng thái game:', error)
    return false
  }
}

function isServerInfo(answer: unknown): answer is ServerInfo {
  return typeof answer === 'object' && answer !== null && 'online' in answer && 'max_players' in answer
}

// The presence after the game started or stopped. While playing, the details are the nickname with the
// server's player count, asked once at the start; a failed query leaves the nickname alone. Failures of
// the presence itself are not reported.
export async function showRunningPresence(running: boolean, game: GameStore, user: UserStore): Promise<void> {
  try {
    if (!running) {
      await bridge.invoke('discord_set_presence', { state: 'Sẵn sàng.', details: LAUNCHER_PRESENCE_DETAILS })
      return
    }
    const account = user.currentAccount || ''
    let details = account
    const server = game.gameData?.serverInfo
    if (server?.ip && server.port) {
      try {
        const answer = await bridge.invoke<unknown>('get_omp_online_players', { ip: server.ip, port: server.port })
        if (isServerInfo(answer)) details = `${account} | Online: ${answer.online}/${answer.max_players}`
      } catch {
        // The player count is a nicety; the presence goes on without it.
      }
    }
    await bridge.invoke('discord_set_presence', { state: 'Đang chơi game', details })
  } catch {
    // Nothing to tell the player: the presence simply stays as it was.
  }
}
