import { pluginCall } from './invoke'

// The application's configuration folder, where the interface keeps its state files.
export function appConfigDir(): Promise<string> {
  return pluginCall<string>('path', 'resolve_directory', { directory: 'AppConfig' })
}

// The user's home folder.
export function homeDir(): Promise<string> {
  return pluginCall<string>('path', 'resolve_directory', { directory: 'Home' })
}

export function join(...paths: string[]): Promise<string> {
  return pluginCall<string>('path', 'join', { paths })
}

export function resolve(...paths: string[]): Promise<string> {
  return pluginCall<string>('path', 'resolve', { paths })
}

export function normalize(path: string): Promise<string> {
  return pluginCall<string>('path', 'normalize', { path })
}

export function dirname(path: string): Promise<string> {
  return pluginCall<string>('path', 'dirname', { path })
}

export function extname(path: string): Promise<string> {
  return pluginCall<string>('path', 'extname', { path })
}

export function basename(path: string, ext?: string): Promise<string> {
  return pluginCall<string>('path', 'basename', ext === undefined ? { path } : { path, ext })
}

export function isAbsolute(path: string): Promise<boolean> {
  return pluginCall<boolean>('path', 'is_absolute', { path })
}
