// A stand-in for the launcher's host in unit tests: it records every call, answers them from the
// handlers a test gives, and sends events the way the host does.
import type { EventHandlerFromHost, HostChannel } from './host'

export interface RecordedCall {
  cmd: string
  args: Record<string, unknown>
}

type Answerer = (args: Record<string, unknown>) => unknown | Promise<unknown>

export class FakeHost implements HostChannel {
  readonly calls: RecordedCall[] = []
  private readonly answers = new Map<string, Answerer>()
  private eventHandler: EventHandlerFromHost | null = null
  private nextListenerId = 1
  // Event names the page listens to, as the host's event plugin would keep them.
  readonly listening = new Map<number, string>()

  constructor() {
    this.answer('plugin:event|listen', (args) => {
      const id = this.nextListenerId++
      this.listening.set(id, String(args.event))
      return id
    })
    this.answer('plugin:event|unlisten', (args) => {
      this.listening.delete(Number(args.id))
      return null
    })
  }

  // Answers calls of `cmd` with the handler's value; a thrown value becomes the call's rejection.
  answer(cmd: string, answerer: Answerer): this {
    this.answers.set(cmd, answerer)
    return this
  }

  async invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args })
    const answerer = this.answers.get(cmd)
    if (!answerer) throw `Command ${cmd} not found`
    return answerer(args)
  }

  onEvent(handler: EventHandlerFromHost): void {
    this.eventHandler = handler
  }

  // Sends an event as the host does: only when the page listens to its name.
  emit(name: string, payload: unknown): void {
    if (![...this.listening.values()].includes(name)) return
    this.eventHandler?.(name, payload)
  }

  callsOf(cmd: string): RecordedCall[] {
    return this.calls.filter((call) => call.cmd === cmd)
  }
}
