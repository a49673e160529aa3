// A user of the test's own: HOME and the XDG folders inside one folder of the build, so nothing of the
// machine's user is read or written. The launcher keeps its state files in the configuration folder,
// its web view profile (local storage) and the client package in the data folder.
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import path from 'node:path'

export const appIdentifier = 'com.launcher.orlek'

export class TestHome {
  private constructor(readonly root: string) {}

  // A new, empty home at `root` (whatever was there is removed).
  static fresh(root: string): TestHome {
    rmSync(root, { recursive: true, force: true })
    const home = new TestHome(root)
    for (const folder of [home.home, home.config, home.data, home.cache, home.runtime]) mkdirSync(folder, { recursive: true })
    chmodSync(home.runtime, 0o700)
    return home
  }

  get home(): string {
    return path.join(this.root, 'home')
  }
  get config(): string {
    return path.join(this.root, 'config')
  }
  get data(): string {
    return path.join(this.root, 'data')
  }
  get cache(): string {
    return path.join(this.root, 'cache')
  }
  get runtime(): string {
    return path.join(this.root, 'runtime')
  }

  // The application's configuration folder, where the page keeps local-game-state.json and
  // launcher-config.json.
  get appConfigDir(): string {
    return path.join(this.config, appIdentifier)
  }
  // The local application data (LOCALAPPDATA is left unset, so XDG_DATA_HOME serves).
  get localAppData(): string {
    return this.data
  }
  // Where the launch installs the client package.
  get clientPackageDir(): string {
    return path.join(this.localAppData, 'mp.open.launcher')
  }
  // A folder for a game installation inside this home (not created).
  gameFolder(name = 'Games'): string {
    return path.join(this.root, name)
  }

  configFile(name: string): string {
    return path.join(this.appConfigDir, name)
  }
  readConfigFile(name: string): string | undefined {
    const file = this.configFile(name)
    return existsSync(file) ? readFileSync(file, 'utf8') : undefined
  }
  readConfigJson<T = unknown>(name: string): T | undefined {
    const text = this.readConfigFile(name)
    return text === undefined ? undefined : (JSON.parse(text) as T)
  }
  // Writes a state file as the page would find it at its next start: text as given, anything else as
  // JSON with two-space indentation.
  writeConfigFile(name: string, content: string | object): void {
    mkdirSync(this.appConfigDir, { recursive: true })
    writeFileSync(this.configFile(name), typeof content === 'string' ? content : JSON.stringify(content, null, 2))
  }

  // The environment of a launcher that lives in this home.
  env(): Record<string, string> {
    return {
      HOME: this.home,
      XDG_CONFIG_HOME: this.config,
      XDG_DATA_HOME: this.data,
      XDG_CACHE_HOME: this.cache,
      XDG_RUNTIME_DIR: this.runtime,
      // No game folder to scan at start-up.
      GTA_SA_PATH: '',
    }
  }

  // The same home again (for a restart that keeps it).
  static existing(root: string): TestHome {
    return new TestHome(root)
  }
}
