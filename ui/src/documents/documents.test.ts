import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useHostChannel } from '../bridge'
import { FakeHost } from '../bridge/fakeHost'
import type { VerificationResult } from '../backend/types'
import {
  admitWhitelistedStrays,
  buildHashWhitelist,
  fetchIntegrityData,
  fetchManifest,
  loadHashWhitelist,
  MANIFEST_URL,
  withTimeParameter,
} from './index'

let host: FakeHost

function serve(status: number, body: string) {
  host.answer('plugin:http|fetch', (args) => ({ status, status_text: '', url: String(args.url), headers: [], body }))
}

beforeEach(() => {
  host = new FakeHost()
  useHostChannel(host)
  vi.spyOn(console, 'warn').mockImplementation(() => {})
})

afterEach(() => {
  useHostChannel(null)
  vi.restoreAllMocks()
})

describe('the fetch rule', () => {
  it('adds a fresh t parameter, joined with "&" to an address that has a query', () => {
    expect(withTimeParameter('http://h/a.json', 17)).toBe('http://h/a.json?t=17')
    expect(withTimeParameter('http://h/a.json?preset=low', 17)).toBe('http://h/a.json?preset=low&t=17')
  })

  it('asks for the manifest at the content server with the current time', async () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_123)
    serve(200, '{"game": {"id": "ORLEK"}}')
    await expect(fetchManifest()).resolves.toEqual({ game: { id: 'ORLEK' } })
    expect(MANIFEST_URL).toBe(`${import.meta.env.VITE_CONTENT_SERVER_URL}/launcher-pc/manifest.json`)
    expect(host.calls[0].args).toEqual({ url: `${MANIFEST_URL}?t=1700000000123` })
  })
})

describe('failures', () => {
  it('names the status of a refused manifest', async () => {
    serve(404, 'not here')
    await expect(fetchManifest()).rejects.toThrow('Không thể tải manifest: 404')
  })

  it('passes on a manifest that is not JSON as the parser failure', async () => {
    serve(200, '<html>')
    await expect(fetchManifest()).rejects.toBeInstanceOf(SyntaxError)
  })

  it.each([
    ['install', 'Không thể tải danh sách file từ server.'],
    ['check', 'Không thể tải dữ liệu kiểm tra từ server.'],
  ] as const)('gives the %s flow its own text for a refused integrity data status', async (reader, text) => {
    serve(500, '')
    await expect(fetchIntegrityData({ id: 'low', name: 'Low', integrityDataUrl: 'http://h/i.json' }, reader)).rejects.toThrow(text)
  })

  it('refuses a preset without an integrity data address before any request', async () => {
    await expect(fetchIntegrityData({ id: 'low', name: 'Low' }, 'check')).rejects.toThrow('Không có URL kiểm tra tính toàn vẹn cho preset này.')
    await expect(fetchIntegrityData(null, 'install')).rejects.toThrow('Không có URL kiểm tra tính toàn vẹn cho preset này.')
    expect(host.calls).toHaveLength(0)
  })

  it('passes on the host text when the address is outside the HTTP scope', async () => {
    host.answer('plugin:http|fetch', () => {
      throw 'url not allowed on the configured scope: https://elsewhere.example/i.json'
    })
    await expect(fetchIntegrityData({ id: 'low', name: 'Low', integrityDataUrl: 'https://elsewhere.example/i.json' }, 'check')).rejects.toBe(
      'url not allowed on the configured scope: https://elsewhere.example/i.json',
    )
  })
})

describe('the hash whitelist', () => {
  it('maps lower-cased names to lower-cased digests; later entries win; empty ones are skipped', () => {
    const map = buildHashWhitelist([
      { fileName: 'Mod.ASI', hashes: ['AAA'] },
      { fileName: 'mod.asi', hashes: ['bbb', 'CCC'] },
      { fileName: '', hashes: ['ddd'] },
      { fileName: 'none.cs', hashes: [] },
      { fileName: 'missing.cs' },
      null,
    ])
    expect(map).toEqual(new Map([['mod.asi', new Set(['bbb', 'ccc'])]]))
  })

  it('refuses a document that is not an array', () => {
    expect(() => buildHashWhitelist({ fileName: 'a', hashes: ['b'] })).toThrow()
  })

  const result: VerificationResult = {
    mismatched: [],
    missing: [],
    forbidden: ['cleo/Helper.CS', 'scripts/other.asi', 'plugin.asi', 'nodetail.asi'],
    unknown_details: [
      { path: 'cleo/Helper.CS', size_bytes: 10, size_mb: '0.00 MB', sha256: 'ABC' },
      { path: 'scripts/other.asi', size_bytes: 10, size_mb: '0.00 MB', sha256: 'abc' },
      { path: 'plugin.asi', size_bytes: 10, size_mb: '0.00 MB', sha256: 'fff' },
    ],
    is_valid: false,
  }

  it('admits a stray file whose base name and digest are published, in any letter case', () => {
    const whitelist = buildHashWhitelist([
      { fileName: 'helper.cs', hashes: ['abc'] },
      { fileName: 'plugin.asi', hashes: ['000'] },
      { fileName: 'nodetail.asi', hashes: ['abc'] },
    ])
    const admitted = admitWhitelistedStrays(result, whitelist)
    expect(admitted.forbidden).toEqual(['scripts/other.asi', 'plugin.asi', 'nodetail.asi'])
    expect(admitted.unknown_details.map((detail) => detail.path)).toEqual(['scripts/other.asi', 'plugin.asi'])
    expect(result.forbidden).toHaveLength(4)
  })

  it('leaves the result as it is with an empty whitelist', () => {
    expect(admitWhitelistedStrays(result, new Map())).toBe(result)
  })

  it('loads nothing without an address, skips a refused status silently and warns about a bad document', async () => {
    await expect(loadHashWhitelist('   ')).resolves.toBeNull()
    expect(host.calls).toHaveLength(0)
    serve(403, '')
    await expect(loadHashWhitelist(' http://h/w.json ')).resolves.toBeNull()
    expect(host.calls[0].args.url).toMatch(/^http:\/\/h\/w\.json\?t=\d+$/)
    expect(console.warn).not.toHaveBeenCalled()
    serve(200, '{"fileName": "a"}')
    await expect(loadHashWhitelist('http://h/w.json')).resolves.toBeNull()
    expect(console.warn).toHaveBeenCalledWith('Không thể áp dụng whitelist hash:', expect.anything())
    serve(200, '[{"fileName": "A.asi", "hashes": ["X"]}]')
    await expect(loadHashWhitelist('http://h/w.json')).resolves.toEqual(new Map([['a.asi', new Set(['x'])]]))
  })
})
