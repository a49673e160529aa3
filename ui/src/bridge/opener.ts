import { pluginCall } from './invoke'

// Opens an address with the system's default handler (the browser for http and https).
export function openUrl(url: string): Promise<void> {
  return pluginCall<void>('opener', 'open_url', { url })
}
