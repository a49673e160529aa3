// The host's answers that the running poll and the presence ask for: whether the game runs (what
// `isRunning` says at the time of each call), the presence, and the server's player count.
import type { FakeHost } from '../bridge/fakeHost'

export function answerRunningChecks(host: FakeHost, isRunning: () => boolean): FakeHost {
  return host
    .answer('check_game_running', () => isRunning())
    .answer('discord_set_presence', () => true)
    .answer('get_omp_online_players', () => ({ online: 5, max_players: 100 }))
}
