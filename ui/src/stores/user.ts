// The player's nicknames, mirrored to `launcher-config.json`.
import { defineStore } from 'pinia'
import { fs } from '../bridge'
import { configFilePath, ensureConfigFolder, LAUNCHER_CONFIG_FILE, stateFileText } from './configFiles'

export interface LauncherConfig {
  savedAccounts: string[]
  rememberedAccount: string
}

// The file's keys as far as they have the expected types: a list that is not all texts, or a
// remembered nickname that is not a text, counts as empty, so a damaged file never stops a launch.
function readLauncherConfig(parsed: unknown): LauncherConfig {
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) {
    throw new TypeError('the account file does not hold a JSON object')
  }
  const { savedAccounts, rememberedAccount } = parsed as Record<string, unknown>
  const isTextList = Array.isArray(savedAccounts) && savedAccounts.every((entry) => typeof entry === 'string')
  return {
    savedAccounts: isTextList ? [...(savedAccounts as string[])] : [],
    rememberedAccount: typeof rememberedAccount === 'string' ? rememberedAccount : '',
  }
}

export const useUserStore = defineStore('user', {
  state: () => ({
    savedAccounts: [] as string[],
    rememberedAccount: '',
    // The nickname being entered in the account dialog.
    currentAccount: '',
    rememberMe: false,
  }),

  actions: {
    // Reads the account file: a remembered nickname is put into the field with the remember toggle on.
    // A missing file changes nothing; an unreadable one empties the lists. Never throws.
    async loadConfig() {
      try {
        await ensureConfigFolder()
        const file = await configFilePath(LAUNCHER_CONFIG_FILE)
        if (!(await fs.exists(file))) return
        const config = readLauncherConfig(JSON.parse(await fs.readTextFile(file)))
        this.savedAccounts = config.savedAccounts
        this.rememberedAccount = config.rememberedAccount
        if (config.rememberedAccount !== '') {
          this.currentAccount = config.rememberedAccount
          this.rememberMe = true
        }
      } catch (error) {
        console.warn('Không thể đọc hoặc phân tích file cấu hình tài khoản:', error)
        this.savedAccounts = []
        this.rememberedAccount = ''
      }
    },

    // Writes the list and, with remember on, the nickname in the field (as typed). Never throws.
    async saveConfig() {
      try {
        await ensureConfigFolder()
        const file = await configFilePath(LAUNCHER_CONFIG_FILE)
        const config: LauncherConfig = {
          savedAccounts: this.savedAccounts,
          rememberedAccount: this.rememberMe ? this.currentAccount : '',
        }
        await fs.writeTextFile(file, stateFileText(config))
      } catch (error) {
        console.error('Không thể lưu file cấu hình tài khoản:', error)
      }
    },

    // Adds the trimmed nickname of the field when it is new (letter case counts), then saves.
    async addCurrentAccount() {
      const nickname = this.currentAccount.trim()
      if (nickname !== '' && !this.savedAccounts.includes(nickname)) this.savedAccounts.push(nickname)
      await this.saveConfig()
    },

    async deleteAccount(nickname: string) {
      this.savedAccounts = this.savedAccounts.filter((entry) => entry !== nickname)
      if (this.currentAccount === nickname) this.currentAccount = ''
      if (this.rememberedAccount === nickname) this.rememberedAccount = ''
      await this.saveConfig()
    },
  },
})

export type UserStore = ReturnType<typeof useUserStore>
