// Control of the sample content server (scripts/sample-server, nginx) for roads that need it down, or
// slower: stopping it sends nginx SIGTERM, which cuts every transfer in flight.
import { buildDir, sampleServerScript } from './paths'
import { run } from './processes'
import { sampleIndex } from './sample'

export interface SampleServerStart {
  // nginx rate for the full game packages ("64k", "2m", "0" for no limit); default 512k.
  packageRate?: string
}

export interface SampleServer {
  readonly url: string
  isRunning(): Promise<boolean>
  // Starts the server unless it runs; with a `packageRate` it is restarted at that rate.
  start(options?: SampleServerStart): Promise<void>
  // Stops it with SIGTERM; transfers in flight break off.
  stop(): Promise<void>
}

async function sampleServer(command: 'start' | 'stop' | 'status', packageRate?: string): Promise<number> {
  const env: NodeJS.ProcessEnv = { ...process.env, ORLEK_BUILD_DIR: buildDir }
  if (packageRate !== undefined) env.ORLEK_SAMPLE_PACKAGE_RATE = packageRate
  const ran = await run(sampleServerScript, [command], env)
  if (command !== 'status' && ran.code !== 0) {
    throw new Error(`scripts/sample-server ${command} failed (${ran.code}): ${ran.stderr || ran.stdout}`)
  }
  return ran.code
}

export const sampleServerControl: SampleServer = {
  get url() {
    return sampleIndex().contentServerUrl
  },
  async isRunning() {
    return (await sampleServer('status')) === 0
  },
  async start(options = {}) {
    if (options.packageRate !== undefined && (await this.isRunning())) await sampleServer('stop')
    await sampleServer('start', options.packageRate)
  },
  async stop() {
    await sampleServer('stop')
  },
}
