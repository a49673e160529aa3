import { defineConfig } from 'vitest/config'

// The roads share one sample content server and one display, so road files run one after another,
// each case in order; CTest runs one road file per test (tests/e2e/e2e.cmake).
export default defineConfig({
  test: {
    include: ['roads/**/*.e2e.ts'],
    globalSetup: ['support/global-setup.ts'],
    fileParallelism: false,
    sequence: { concurrent: false },
    testTimeout: 180_000,
    hookTimeout: 120_000,
    reporters: ['verbose'],
  },
})
