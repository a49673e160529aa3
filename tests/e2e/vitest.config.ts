import { defineConfig } from 'vitest/config'

// The roads share one sample content server and one display, so spec files run one after another,
// each case in order; CTest runs one spec file per test (tests/e2e/e2e.cmake).
export default defineConfig({
  test: {
    include: ['specs/**/*.e2e.ts'],
    globalSetup: ['support/global-setup.ts'],
    fileParallelism: false,
    sequence: { concurrent: false },
    testTimeout: 180_000,
    hookTimeout: 120_000,
    reporters: ['verbose'],
  },
})
