// A fake host with what nearly every test of the interface needs: the configuration folder, path joins
// and an in-memory disk for the file plugin. Tests add answers for the commands they exercise.
import { FakeHost } from '../bridge/fakeHost'
import { useHostChannel } from '../bridge'

export const CONFIG_DIR = '/home/player/.config/com.launcher.orlek'

export interface FakeLauncher {
  host: FakeHost
  // Files by full path, with their text.
  files: Map<string, string>
  // Folders that exist besides the parents of the files.
  folders: Set<string>
  configFile(name: string): string
}

function parentsOf(path: string): string[] {
  const parents: string[] = []
  for (let at = path.lastIndexOf('/'); at > 0; at = path.lastIndexOf('/', at - 1)) parents.push(path.slice(0, at))
  return parents
}

// Makes the fake the page's host until `useHostChannel(null)`.
export function installFakeLauncher(): FakeLauncher {
  const host = new FakeHost()
  const files = new Map<string, string>()
  const folders = new Set<string>()
  const exists = (path: string) => files.has(path) || folders.has(path) || [...files.keys()].some((file) => parentsOf(file).includes(path))

  host
    .answer('plugin:path|resolve_directory', () => CONFIG_DIR)
    .answer('plugin:path|join', (args) =>
      (args.paths as string[]).reduce((joined, part) => (joined === '' ? part : `${joined.replace(/\/+$/, '')}/${part}`), ''),
    )
    .answer('ensure_config_dir_exists', () => {
      folders.add(CONFIG_DIR)
      return null
    })
    .answer('plugin:fs|exists', (args) => exists(String(args.path)))
    .answer('plugin:fs|mkdir', (args) => {
      const path = String(args.path)
      folders.add(path)
      if (args.recursive) parentsOf(path).forEach((parent) => folders.add(parent))
      return null
    })
    .answer('plugin:fs|read_text_file', (args) => {
      const text = files.get(String(args.path))
      if (text === undefined) throw 'No such file or directory (os error 2)'
      return text
    })
    .answer('plugin:fs|write_text_file', (args) => {
      files.set(String(args.path), String(args.contents))
      return null
    })
  useHostChannel(host)
  return { host, files, folders, configFile: (name) => `${CONFIG_DIR}/${name}` }
}
