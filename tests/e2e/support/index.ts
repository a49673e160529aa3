// What a road needs: the per-case fixture, the session and home types, the sample's index and the
// stand-ins' traces.
export { expect } from 'vitest'
export { test, type E2E, type StartOptions } from './e2e'
export { TestHome, appIdentifier } from './home'
export { LauncherSession, appOrigin } from './launcher'
export { sampleIndex, samplePreset, type SampleIndex } from './sample'
export type { SampleServer, SampleServerStart } from './sample-server'
export { gameProcesses, launcherArgumentsFile, readLauncherArguments, waitForLauncherArguments } from './standins'
export { anUnnamedFileIsOpenIn, processesRunningFrom, sleep, waitFor } from './processes'
export { installSampleGame, installSampleGameForPage, integrityFiles, invokeCommand, invokeTool, type InvokeResult } from './backend'
