import { pluginCall } from './invoke'

interface HostHttpAnswer {
  status: number
  status_text: string
  url: string
  headers: [string, string][]
  body: string
}

// What the page receives of a response: its status, final address, headers and body text.
export class HttpResponse {
  readonly status: number
  readonly statusText: string
  readonly url: string
  readonly headers: ReadonlyArray<readonly [string, string]>
  private readonly body: string

  constructor(answer: HostHttpAnswer) {
    this.status = answer.status
    this.statusText = answer.status_text
    this.url = answer.url
    this.headers = answer.headers
    this.body = answer.body
  }

  get ok(): boolean {
    return this.status >= 200 && this.status < 300
  }

  header(name: string): string | null {
    const wanted = name.toLowerCase()
    return this.headers.find(([key]) => key === wanted)?.[1] ?? null
  }

  async text(): Promise<string> {
    return this.body
  }

  async json<T = unknown>(): Promise<T> {
    return JSON.parse(this.body) as T
  }
}

// A GET through the host, which admits only the addresses of its HTTP scope. Rejects with the host's
// text when the address is refused or the transfer fails; any status resolves.
export async function fetch(url: string): Promise<HttpResponse> {
  return new HttpResponse(await pluginCall<HostHttpAnswer>('http', 'fetch', { url }))
}
