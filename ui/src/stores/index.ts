export { useGameStore } from './game'
export type { GameStore } from './game'
export { useUserStore } from './user'
export type { UserStore, LauncherConfig } from './user'
export { useAppStore, CHECKING_FOR_UPDATE } from './app'
export type { AppStore } from './app'
export { defaultLocalGameState, BUSY_STATUSES } from './localGameState'
export type { GameStatus, LocalGameState } from './localGameState'
export { markModIssueDetected, takeModIssueDetected } from './modIssueFlag'
export {
  sendOpenSettingsPanel,
  onOpenSettingsPanel,
  sendModsRepaired,
  onModsRepaired,
} from './windowEvents'
export type { SettingsTab, OpenSettingsPanelDetail, ModsRepairedDetail } from './windowEvents'
