import { pluginCall } from './invoke'

// Whether a file or folder exists at the path (anywhere).
export function exists(path: string): Promise<boolean> {
  return pluginCall<boolean>('fs', 'exists', { path })
}

// Creates a folder (anywhere); with `recursive`, its missing parents too.
export function mkdir(path: string, options: { recursive?: boolean } = {}): Promise<void> {
  return pluginCall<void>('fs', 'mkdir', { path, recursive: options.recursive ?? false })
}

// Reads a text file of the application's configuration folder.
export function readTextFile(path: string): Promise<string> {
  return pluginCall<string>('fs', 'read_text_file', { path })
}

// Replaces a text file of the application's configuration folder as a whole.
export function writeTextFile(path: string, contents: string): Promise<void> {
  return pluginCall<void>('fs', 'write_text_file', { path, contents })
}
