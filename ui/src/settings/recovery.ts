// The system tab's three recovery tools: the quick recovery that judges the game folder anew, the
// factory reset that deletes it, and the clean-up of its integrity cache. The two resets end with a
// reload of the page, which starts the interface again from the splash screen.
import * as bridge from '../bridge'
import { errorText, pause } from '../flows/shared'
import { askConfirmation, currentPath, folderToolsLocked, hasGameFolder, type SettingsContext } from './context'
import { isFolderSafeToDelete, UNSAFE_DELETION_MESSAGE } from './resetGuard'

type RecoveryContext = Pick<SettingsContext, 'panel' | 'game' | 'reloadPage' | 'panelToggled'>

export const RELOAD_AFTER_EMPTY_RESET_MS = 1000
export const RELOAD_AFTER_RESET_MS = 1500

// The files whose presence shows that the game is in a folder, in the order they are looked for.
const GAME_MARKERS = [['gta_sa.exe'], ['samp.dll'], ['data', 'gta3.img']]

export const FACTORY_RESET_FIRST_QUESTION = (folder: string) =>
  '⚠️ CẢNH BÁO: Thao tác này sẽ XÓA TOÀN BỘ thư mục game và không thể hoàn tác!\n\n' +
  'Bạn có chắc chắn muốn khôi phục cài đặt gốc?\n\n' +
  `Thư mục sẽ bị xóa: ${folder || 'Chưa có đường dẫn'}`

export const FACTORY_RESET_SECOND_QUESTION =
  '🚨 XÁC NHẬN CUỐI CÙNG 🚨\n\n' + 'Bạn có THỰC SỰ chắc chắn muốn xóa toàn bộ thư mục game?\n\n' + 'Hành động này KHÔNG THỂ HOÀN TÁC!'

// Both resets begin here. The integrity cache goes first, so that nothing trusts it afterwards; its
// failure never stops the reset.
async function stopProcesses(ctx: RecoveryContext): Promise<void> {
  ctx.panel.recoveryMessage = 'Đang dừng các tiến trình...'
  await clearCacheQuietly(ctx)
}

async function clearCacheQuietly(ctx: RecoveryContext): Promise<void> {
  if (!hasGameFolder(ctx)) return
  try {
    await bridge.invoke('clear_game_integrity_cache', { installPath: currentPath(ctx) })
  } catch (error) {
    console.warn('Không thể xóa cache integrity:', error)
  }
}

async function resetStateToDefaults(ctx: RecoveryContext): Promise<void> {
  ctx.game.resetToDefault()
  await ctx.game.saveLocalState()
}

async function reloadAfter(ctx: RecoveryContext, milliseconds: number): Promise<void> {
  await pause(milliseconds)
  ctx.reloadPage()
}

async function holdsGame(folder: string): Promise<boolean> {
  for (const parts of GAME_MARKERS) {
    try {
      if (await bridge.invoke<boolean>('check_file_exists', { path: await bridge.path.join(folder, ...parts) })) {
        return true
      }
    } catch {
      // A file that cannot be asked about counts as absent.
    }
  }
  return false
}

// Quick recovery: an installed game keeps its folder, preset and version (1.0.0 when none was
// recorded) and becomes installed; a folder without the game becomes not installed; no folder at all
// gives the defaults.
export async function smartResetState(ctx: RecoveryContext): Promise<void> {
  if (folderToolsLocked(ctx)) return
  ctx.panel.isLoading = true
  try {
    await stopProcesses(ctx)
    ctx.panel.recoveryMessage = 'Đang phân tích thư mục game...'
    const folder = currentPath(ctx)
    if (!hasGameFolder(ctx) || !(await bridge.invoke<boolean>('check_folder_exists', { path: folder }))) {
      await resetStateToDefaults(ctx)
      ctx.panel.recoveryMessage = '✅ Reset thành công, đang tải lại...'
      await reloadAfter(ctx, RELOAD_AFTER_EMPTY_RESET_MS)
      return
    }
    const state = ctx.game.localState
    if (await holdsGame(folder)) {
      state.status = 'installed'
      if (!state.installedVersion) state.installedVersion = '1.0.0'
      await ctx.game.saveLocalState()
      ctx.panel.recoveryMessage = `✅ Phát hiện game (v${state.installedVersion}), đang tải lại...`
    } else {
      state.status = 'not_installed'
      state.installedVersion = null
      await ctx.game.saveLocalState()
      ctx.panel.recoveryMessage = '✅ Reset thành công, đang tải lại...'
    }
    await reloadAfter(ctx, RELOAD_AFTER_RESET_MS)
  } catch (error) {
    ctx.panel.recoveryMessage = `Lỗi smart reset: ${errorText(error)}`
    ctx.game.resetToDefault()
    ctx.panel.isLoading = false
  }
}

// Factory reset: after two confirmations the game folder is deleted and the local state returns to
// its defaults. A folder that must not be deleted ends the reset before anything else; a deletion that
// fails still resets the state, but keeps its failure on screen and does not reload.
export async function quickResetState(ctx: RecoveryContext): Promise<void> {
  if (folderToolsLocked(ctx)) return
  const folder = currentPath(ctx)
  if (!(await askConfirmation(ctx.panel, FACTORY_RESET_FIRST_QUESTION(folder)))) return
  if (!(await askConfirmation(ctx.panel, FACTORY_RESET_SECOND_QUESTION))) return
  // A flow may have started while the questions were open.
  if (folderToolsLocked(ctx)) return
  ctx.panel.isLoading = true
  try {
    await stopProcesses(ctx)
    ctx.panel.recoveryMessage = 'Đang xóa thư mục game...'
    let deletionFailed = false
    if (hasGameFolder(ctx)) {
      if (!(await isFolderSafeToDelete(folder))) {
        ctx.panel.recoveryMessage = UNSAFE_DELETION_MESSAGE
        ctx.panel.isLoading = false
        return
      }
      try {
        await bridge.invoke<string>('delete_game_folder', { installPath: folder.trim() })
        ctx.panel.recoveryMessage = 'Đã xóa thư mục game, đang reset state...'
      } catch (error) {
        deletionFailed = true
        ctx.panel.recoveryMessage = `Lỗi xóa thư mục game: ${errorText(error)}. Chỉ reset state...`
      }
      await clearCacheQuietly(ctx)
    } else {
      ctx.panel.recoveryMessage = 'Không có thư mục game để xóa, đang reset state...'
    }
    await resetStateToDefaults(ctx)
    if (deletionFailed) {
      ctx.panel.isLoading = false
      return
    }
    ctx.game.remoteState = { manifest: null, gameData: null }
    ctx.game.isLoaded = false
    ctx.panel.recoveryMessage = '✅ Khôi phục cài đặt gốc hoàn tất!'
    await reloadAfter(ctx, RELOAD_AFTER_RESET_MS)
  } catch (error) {
    ctx.panel.recoveryMessage = `Lỗi khôi phục cài đặt gốc: ${errorText(error)}`
    ctx.panel.isLoading = false
  }
}

// Removes the game folder's integrity cache, so that the next verification hashes every file again;
// the server's client cache stays. The panel closes afterwards, whatever the outcome.
export async function clearIntegrityCache(ctx: RecoveryContext): Promise<void> {
  if (folderToolsLocked(ctx)) return
  ctx.panel.isLoading = true
  try {
    if (!hasGameFolder(ctx)) {
      ctx.panel.recoveryMessage = 'Lỗi xóa cache: Không tìm thấy đường dẫn cài đặt game'
      return
    }
    await bridge.invoke('clear_game_integrity_cache', { installPath: currentPath(ctx) })
    ctx.panel.recoveryMessage = 'Đã xóa cache integrity. Verification tiếp theo sẽ scan lại toàn bộ.'
  } catch (error) {
    ctx.panel.recoveryMessage = `Lỗi xóa cache: ${errorText(error)}`
  } finally {
    ctx.panel.isLoading = false
    ctx.panel.isPanelOpen = false
    ctx.panelToggled(false)
  }
}
