// The system tab's game folder: choosing another one, opening it in the file manager and checking it.
import * as bridge from '../bridge'
import { pause } from '../flows/shared'
import { currentPath, folderToolsLocked, hasGameFolder, type SettingsContext } from './context'

type FolderContext = Pick<SettingsContext, 'panel' | 'game'>

// The pause between storing a chosen folder and checking it.
export const CHECK_AFTER_CHOICE_MS = 300

// Lets the player pick the game folder. The choice is stored as the game folder (status, version and
// preset stay) and then checked; a cancelled picker changes nothing.
export async function chooseGameFolder(ctx: FolderContext): Promise<void> {
  if (folderToolsLocked(ctx)) return
  try {
    const answer = await bridge.invoke<string | null>('select_folder_dialog', { title: 'Chọn thư mục game' })
    if (typeof answer !== 'string' || answer.trim() === '') return
    const folder = answer.trim()
    if (!(await bridge.invoke<boolean>('check_folder_exists', { path: folder }))) {
      ctx.panel.recoveryMessage = '❌ Thư mục không tồn tại hoặc không thể truy cập'
      return
    }
    ctx.game.localState.installedPath = folder
    await ctx.game.saveLocalState()
    ctx.panel.manualPath = folder
    ctx.panel.recoveryMessage = `✅ Đã cập nhật đường dẫn: ${folder}`
    await pause(CHECK_AFTER_CHOICE_MS)
    await validatePath(ctx)
  } catch (error) {
    console.error('Lỗi khi chọn thư mục game:', error)
    ctx.panel.recoveryMessage = 'Lỗi khi chọn thư mục game'
  }
}

export async function openGameFolder(ctx: FolderContext): Promise<void> {
  if (!hasGameFolder(ctx)) return
  ctx.panel.isOpeningFolder = true
  try {
    await bridge.invoke('open_folder_in_explorer', { path: currentPath(ctx) })
    ctx.panel.recoveryMessage = '📂 Đã mở thư mục game'
  } catch (error) {
    console.error('Không thể mở thư mục:', error)
    ctx.panel.recoveryMessage = 'Không thể mở thư mục'
  } finally {
    ctx.panel.isOpeningFolder = false
  }
}

// Says whether the game folder exists and holds the game's executable.
export async function validatePath(ctx: FolderContext): Promise<void> {
  if (!hasGameFolder(ctx)) {
    ctx.panel.recoveryMessage = 'Chưa có đường dẫn để kiểm tra'
    return
  }
  const folder = currentPath(ctx)
  ctx.panel.isValidatingPath = true
  try {
    if (!(await bridge.invoke<boolean>('check_folder_exists', { path: folder }))) {
      ctx.panel.recoveryMessage = '❌ Thư mục không tồn tại'
      return
    }
    const executable = await bridge.path.join(folder, 'gta_sa.exe')
    ctx.panel.recoveryMessage = (await bridge.invoke<boolean>('check_file_exists', { path: executable }))
      ? '✅ Đường dẫn hợp lệ - tìm thấy file game'
      : '⚠️ Thư mục trống hoặc không có file game'
  } catch (error) {
    console.error('Lỗi khi kiểm tra đường dẫn:', error)
    ctx.panel.recoveryMessage = 'Lỗi khi kiểm tra đường dẫn'
  } finally {
    ctx.panel.isValidatingPath = false
  }
}
