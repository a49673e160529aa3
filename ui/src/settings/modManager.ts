// The mods tab's view of the backend's mod lists: the last server catalog and the last local scan.
import { reactive } from 'vue'
import type { InstalledModInfo, LocalModInventory, ServerModCatalog } from './modTypes'
import { availableModsOf, type AvailableMod } from './modList'

export interface ModManager {
  serverCatalog: ServerModCatalog | null
  localInventory: LocalModInventory | null
  isScanning: boolean
  // 0 while a scan runs, 100 after it.
  scanProgress: number
  readonly availableMods: AvailableMod[]
  readonly installedMods: InstalledModInfo[]
}

export function useModManager(): ModManager {
  return reactive({
    serverCatalog: null as ServerModCatalog | null,
    localInventory: null as LocalModInventory | null,
    isScanning: false,
    scanProgress: 0,
    get availableMods(): AvailableMod[] {
      return availableModsOf(this.serverCatalog)
    },
    get installedMods(): InstalledModInfo[] {
      return this.localInventory?.installed_mods ?? []
    },
  })
}
