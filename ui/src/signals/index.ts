// Signals between parts of the page that are not state: requests sent as events of the page's window,
// and a flag that waits in local storage for the settings panel's next start.
export { markModIssueDetected, takeModIssueDetected } from './modIssueFlag'
export { sendOpenSettingsPanel, onOpenSettingsPanel, sendModsRepaired, onModsRepaired } from './windowEvents'
export type { SettingsTab, OpenSettingsPanelDetail, ModsRepairedDetail } from './windowEvents'
