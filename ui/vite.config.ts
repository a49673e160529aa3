import { fileURLToPath } from 'node:url'
import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// The build settings reach the page as VITE_* variables of an env file that CMake writes into its build
// folder; the output goes to that build folder too, where the asset table generator picks it up.
const here = fileURLToPath(new URL('.', import.meta.url))

export default defineConfig({
  plugins: [vue()],
  base: '/',
  envDir: process.env.ORLEK_UI_ENV_DIR ?? here,
  build: {
    outDir: process.env.ORLEK_UI_DIST_DIR ?? 'dist',
    emptyOutDir: true,
    // The launcher's web view is a current WebKit; no legacy output.
    target: 'es2022',
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
    // Unit tests never reach the network: links do not navigate and no file is loaded.
    environmentOptions: {
      happyDOM: {
        url: 'http://127.0.0.1/',
        settings: {
          disableJavaScriptFileLoading: true,
          disableCSSFileLoading: true,
          disableIframePageLoading: true,
          handleDisabledFileLoadingAsSuccess: true,
          navigation: {
            disableMainFrameNavigation: true,
            disableChildFrameNavigation: true,
            disableChildPageNavigation: true,
            disableFallbackToSetURL: true,
          },
        },
      },
    },
  },
})
