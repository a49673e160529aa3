// The splash screen's state.
import { defineStore } from 'pinia'

export const CHECKING_FOR_UPDATE = 'Đang kiểm tra bản cập nhật...'

export const useAppStore = defineStore('app', {
  state: () => ({
    // True until the splash screen gives way to the main layout.
    loading: true,
    // Percentage of the update download.
    progress: 0,
    // The splash text.
    status: CHECKING_FOR_UPDATE,
  }),

  actions: {
    setStatus(status: string) {
      this.status = status
    },
    setProgress(progress: number) {
      this.progress = progress
    },
    finishLoading() {
      this.loading = false
    },
  },
})

export type AppStore = ReturnType<typeof useAppStore>
