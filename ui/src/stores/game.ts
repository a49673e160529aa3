// The game's local state (mirrored to `local-game-state.json`) and the launcher manifest.
import { defineStore } from 'pinia'
import { fs } from '../bridge'
import type { GameData, GraphicsPreset, LauncherManifest } from '../documents/types'
import { configFilePath, ensureConfigFolder, LOCAL_GAME_STATE_FILE, stateFileText } from './configFiles'
import { defaultLocalGameState, overlayLocalGameState, type GameStatus, type LocalGameState } from './localGameState'

interface RemoteState {
  manifest: LauncherManifest | null
  gameData: GameData | null
}

// The file's reads and writes, kept outside the reactive state. Reads that start while one runs share
// it; writes run one after another, each writing the state as it is when that write starts, so the file
// always ends with the latest state and an older write never lands last.
interface FileTraffic {
  read: Promise<void> | null
  writes: Promise<void>
}
const trafficOf = new WeakMap<object, FileTraffic>()
function traffic(store: object): FileTraffic {
  let found = trafficOf.get(store)
  if (!found) {
    found = { read: null, writes: Promise.resolve() }
    trafficOf.set(store, found)
  }
  return found
}

// The documents are not validated: presets that are not a list count as none, so a bad manifest ends in
// the flows' own refusals instead of an exception inside the view's update.
function presetsOf(gameData: GameData | null | undefined): GraphicsPreset[] {
  const presets = gameData?.graphicsPresets
  return Array.isArray(presets) ? presets : []
}

function defaultPresetOf(presets: GraphicsPreset[]): GraphicsPreset | null {
  if (presets.length === 0) return null
  return presets.find((preset) => preset?.isDefault === true) ?? presets[0]
}

export const useGameStore = defineStore('game', {
  state: () => ({
    remoteState: { manifest: null, gameData: null } as RemoteState,
    localState: defaultLocalGameState(),
    isLoaded: false,
    // A flow of the game manager or the settings panel is running (the flow state's `isUpdating`).
    flowRunning: false,
    // The layout's last read of the manifest failed (server unreachable, bad status or body): the main
    // view says so, and its next press of the main button reads the manifest again.
    manifestUnavailable: false,
  }),

  getters: {
    gameData: (state): GameData | null => state.remoteState.gameData,
    localGameState: (state): LocalGameState => state.localState,
    selectedGraphicsPreset: (state): GraphicsPreset | null => {
      const id = state.localState.selectedGraphicsPreset
      if (!id) return null
      return presetsOf(state.remoteState.gameData).find((preset) => preset?.id === id) ?? null
    },
    defaultGraphicsPreset: (state): GraphicsPreset | null => defaultPresetOf(presetsOf(state.remoteState.gameData)),
    availableGraphicsPresets: (state): GraphicsPreset[] => presetsOf(state.remoteState.gameData),
  },

  actions: {
    // Stores the manifest; fills an empty preset choice with the default preset and saves it.
    mergeManifest(manifest: LauncherManifest) {
      this.remoteState.manifest = manifest
      this.remoteState.gameData = manifest.game ?? null
      if (!this.localState.selectedGraphicsPreset) {
        const preset = defaultPresetOf(presetsOf(manifest.game))
        if (preset) {
          this.localState.selectedGraphicsPreset = preset.id
          void this.saveLocalState()
        }
      }
    },

    // Writes the whole local state to its file. Never throws: a failure is logged and the next change
    // tries again.
    saveLocalState(): Promise<void> {
      const queue = traffic(this)
      const write = queue.writes.then(async () => {
        try {
          await ensureConfigFolder()
          const file = await configFilePath(LOCAL_GAME_STATE_FILE)
          await fs.writeTextFile(file, stateFileText(this.localState))
        } catch (error) {
          console.error('❌ Không thể lưu trạng thái cục bộ:', error)
        }
      })
      queue.writes = write
      return write
    },

    // Reads the state file over the defaults; a missing file gives the defaults, an unreadable one is
    // logged and gives them too. Marks the state loaded in every case. Never throws.
    loadLocalState(): Promise<void> {
      const queue = traffic(this)
      if (queue.read) return queue.read
      const read = (async () => {
        try {
          const file = await configFilePath(LOCAL_GAME_STATE_FILE)
          if (await fs.exists(file)) {
            this.localState = overlayLocalGameState(JSON.parse(await fs.readTextFile(file)))
          } else {
            this.localState = defaultLocalGameState()
          }
        } catch (error) {
          console.error('❌ Lỗi khi đọc file trạng thái cục bộ:', error)
          this.localState = defaultLocalGameState()
        } finally {
          this.isLoaded = true
          queue.read = null
        }
      })()
      queue.read = read
      return read
    },

    updateStatus(status: GameStatus) {
      this.localState.status = status
      void this.saveLocalState()
    },
    updateInstalledVersion(version: string | null) {
      this.localState.installedVersion = version
      void this.saveLocalState()
    },
    updateInstallPath(installPath: string | null) {
      this.localState.installedPath = installPath
      void this.saveLocalState()
    },
    updateSelectedGraphicsPreset(presetId: string | null) {
      this.localState.selectedGraphicsPreset = presetId
      void this.saveLocalState()
    },
    resetToDefault() {
      this.localState = defaultLocalGameState()
      void this.saveLocalState()
    },
  },
})

export type GameStore = ReturnType<typeof useGameStore>
