import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { FakeHost } from './fakeHost'
import { currentWindow, fs, http, invoke, listen, openUrl, path, updater, useHostChannel } from './index'

let host: FakeHost

beforeEach(() => {
  host = new FakeHost()
  useHostChannel(host)
})

afterEach(() => {
  useHostChannel(null)
})

describe('invoke', () => {
  it('sends the command with its arguments and resolves with the answer', async () => {
    host.answer('check_file_exists', (args) => args.path === '/game/gta_sa.exe')
    await expect(invoke('check_file_exists', { path: '/game/gta_sa.exe' })).resolves.toBe(true)
    expect(host.calls).toEqual([{ cmd: 'check_file_exists', args: { path: '/game/gta_sa.exe' } }])
  })

  it('sends an empty arguments object when none is given', async () => {
    host.answer('ensure_config_dir_exists', () => null)
    await invoke('ensure_config_dir_exists')
    expect(host.calls[0].args).toEqual({})
  })

  it('rejects with the failure text as a plain string', async () => {
    await expect(invoke('no_such_command')).rejects.toBe('Command no_such_command not found')
    host.answer('hash_file_sha256', () => {
      throw new Error('No such file or directory (os error 2)')
    })
    await expect(invoke('hash_file_sha256', { path: '/x' })).rejects.toBe('No such file or directory (os error 2)')
  })

  it('rejects with a text when the page runs outside the launcher', async () => {
    useHostChannel(null)
    await expect(invoke('ensure_config_dir_exists')).rejects.toMatch(/not available/)
  })
})

describe('page plugins', () => {
  it.each([
    ['path.appConfigDir', () => path.appConfigDir(), 'plugin:path|resolve_directory', { directory: 'AppConfig' }],
    ['path.join', () => path.join('/a', 'b', 'c.json'), 'plugin:path|join', { paths: ['/a', 'b', 'c.json'] }],
    ['path.basename', () => path.basename('/a/b.json', '.json'), 'plugin:path|basename', { path: '/a/b.json', ext: '.json' }],
    ['fs.exists', () => fs.exists('/g'), 'plugin:fs|exists', { path: '/g' }],
    ['fs.mkdir', () => fs.mkdir('/g', { recursive: true }), 'plugin:fs|mkdir', { path: '/g', recursive: true }],
    ['fs.readTextFile', () => fs.readTextFile('/c/s.json'), 'plugin:fs|read_text_file', { path: '/c/s.json' }],
    ['fs.writeTextFile', () => fs.writeTextFile('/c/s.json', '{}'), 'plugin:fs|write_text_file', { path: '/c/s.json', contents: '{}' }],
    ['openUrl', () => openUrl('https://example.org/'), 'plugin:opener|open_url', { url: 'https://example.org/' }],
    ['window.minimize', () => currentWindow.minimize(), 'plugin:window|minimize', {}],
    ['window.close', () => currentWindow.close(), 'plugin:window|close', {}],
    ['window.startDragging', () => currentWindow.startDragging(), 'plugin:window|start_dragging', {}],
    ['updater.checkForUpdate', () => updater.checkForUpdate(), 'plugin:updater|check', {}],
  ])('%s calls %s', async (_label, call, cmd, args) => {
    host.answer(cmd as string, () => null)
    await call()
    expect(host.calls).toEqual([{ cmd, args }])
  })

  it('passes a plugin refusal on as its text', async () => {
    host.answer('plugin:fs|read_text_file', () => {
      throw 'path not allowed on the configured scope: /etc/passwd'
    })
    await expect(fs.readTextFile('/etc/passwd')).rejects.toBe('path not allowed on the configured scope: /etc/passwd')
  })
})

describe('http.fetch', () => {
  it('wraps the host answer in a response', async () => {
    host.answer('plugin:http|fetch', () => ({
      status: 200,
      status_text: 'OK',
      url: 'http://127.0.0.1:8475/launcher.json?t=1',
      headers: [['content-type', 'application/json']],
      body: '{"gameData":{}}',
    }))
    const response = await http.fetch('http://127.0.0.1:8475/launcher.json?t=1')
    expect(host.calls[0]).toEqual({ cmd: 'plugin:http|fetch', args: { url: 'http://127.0.0.1:8475/launcher.json?t=1' } })
    expect(response.ok).toBe(true)
    expect(response.header('Content-Type')).toBe('application/json')
    await expect(response.json()).resolves.toEqual({ gameData: {} })
  })

  it('resolves an error status as a response that is not ok', async () => {
    host.answer('plugin:http|fetch', () => ({ status: 404, status_text: 'Not Found', url: 'u', headers: [], body: '' }))
    const response = await http.fetch('u')
    expect(response.ok).toBe(false)
    expect(response.status).toBe(404)
  })
})

describe('listen', () => {
  it('delivers the events of its name, in order, until stopped', async () => {
    const seen: unknown[] = []
    const stop = await listen<{ percentage: number }>('download-progress', (event) => seen.push(event.payload))
    expect(host.callsOf('plugin:event|listen')[0].args).toEqual({ event: 'download-progress' })

    host.emit('download-progress', { percentage: 10 })
    host.emit('extract-progress', { current: 1, total: 2 })
    host.emit('download-progress', { percentage: 20 })
    expect(seen).toEqual([{ percentage: 10 }, { percentage: 20 }])

    await stop()
    await stop()
    expect(host.callsOf('plugin:event|unlisten')).toEqual([{ cmd: 'plugin:event|unlisten', args: { event: 'download-progress', id: 1 } }])
    host.emit('download-progress', { percentage: 30 })
    expect(seen).toHaveLength(2)
  })

  it('gives each listener of one name every event', async () => {
    const first = vi.fn()
    const second = vi.fn()
    const stopFirst = await listen('cache-sync-progress', first)
    await listen('cache-sync-progress', second)
    host.emit('cache-sync-progress', { progress: 50 })
    await stopFirst()
    host.emit('cache-sync-progress', { progress: 100 })
    expect(first).toHaveBeenCalledTimes(1)
    expect(second).toHaveBeenCalledTimes(2)
    expect(second).toHaveBeenLastCalledWith({ event: 'cache-sync-progress', payload: { progress: 100 } })
  })

  it('rejects when the host refuses the listener', async () => {
    host.answer('plugin:event|listen', () => {
      throw 'event.listen not allowed'
    })
    await expect(listen('download-progress', () => {})).rejects.toBe('event.listen not allowed')
  })
})

describe('updater.downloadAndInstall', () => {
  it('reports the download events that arrive while it runs', async () => {
    const events: unknown[] = []
    host.answer('plugin:updater|download_and_install', () => {
      host.emit('updater-download', { event: 'Started', data: { contentLength: 10 } })
      host.emit('updater-download', { event: 'Finished' })
      return null
    })
    await updater.downloadAndInstall((event) => events.push(event))
    expect(events).toEqual([{ event: 'Started', data: { contentLength: 10 } }, { event: 'Finished' }])
    expect(host.callsOf('plugin:event|unlisten')).toHaveLength(1)
  })

  it('rejects with the host text while the updater is not part of the build', async () => {
    host.answer('plugin:updater|download_and_install', () => {
      throw 'plugin:updater|download_and_install is not available in this build'
    })
    await expect(updater.downloadAndInstall()).rejects.toMatch(/not available/)
  })
})
