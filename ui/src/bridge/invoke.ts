import { hostChannel } from './host'

export type InvokeArgs = Record<string, unknown>

// A failure of the host arrives as its text; anything else that went wrong is turned into text too, so
// a caller's `catch` always sees a string.
function failureText(reason: unknown): string {
  if (typeof reason === 'string') return reason
  if (reason instanceof Error) return reason.message
  return String(reason)
}

// Calls one of the application's commands. Resolves with its value; rejects with its failure text.
export async function invoke<T = unknown>(cmd: string, args: InvokeArgs = {}): Promise<T> {
  try {
    return (await hostChannel().invoke(cmd, args)) as T
  } catch (reason) {
    throw failureText(reason)
  }
}

// Calls one operation of a page plugin of the host.
export function pluginCall<T = unknown>(plugin: string, operation: string, args: InvokeArgs = {}): Promise<T> {
  return invoke<T>(`plugin:${plugin}|${operation}`, args)
}
