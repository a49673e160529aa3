// The settings panel: the game folder, the recovery tools and the mods tab.
export { createSettingsContext, createSettingsPanelState, currentPath, folderToolsLocked, askConfirmation } from './context'
export type { SettingsContext, SettingsPanelState, PageServices } from './context'
export { useModManager } from './modManager'
export type { ModManager } from './modManager'
export {
  getUnifiedModsList,
  buildModIntegrityMap,
  isModSetStable,
  modStatusBadge,
  modRowAction,
  describeModFiles,
  fileTypeLabel,
  formatFileSize,
} from './modList'
export type { UnifiedModEntry, ModIntegrityMap, ModBadge, BadgeTone } from './modList'
export { loadServerCatalog, loadInstalledMods, downloadMod, deleteMod, scanWhitelist, isSafeModPath } from './modActions'
export { chooseGameFolder, openGameFolder, validatePath } from './folderActions'
export { smartResetState, quickResetState, clearIntegrityCache } from './recovery'
export { isFolderSafeToDelete, deletionRefusalReason, UNSAFE_DELETION_MESSAGE } from './resetGuard'
export { setPanelOpen, togglePanel, openSettingsPanel, startSettingsPanel } from './panel'
export type { SettingsPanelRun } from './panel'
