// Where the interface's state files live: directly in the application's configuration folder, which
// `ensure_config_dir_exists` creates before every write.
import { invoke, path } from '../bridge'

export const LOCAL_GAME_STATE_FILE = 'local-game-state.json'
export const LAUNCHER_CONFIG_FILE = 'launcher-config.json'

export async function configFilePath(name: string): Promise<string> {
  return path.join(await path.appConfigDir(), name)
}

export async function ensureConfigFolder(): Promise<void> {
  await invoke('ensure_config_dir_exists')
}

// The JSON text of a state file: two-space indentation, no trailing newline.
export function stateFileText(value: unknown): string {
  return JSON.stringify(value, null, 2)
}
