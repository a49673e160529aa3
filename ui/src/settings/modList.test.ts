import { describe, expect, it } from 'vitest'
import {
  buildModIntegrityMap,
  describeModFiles,
  fileTypeLabel,
  formatFileSize,
  getUnifiedModsList,
  isModSetStable,
  modRowAction,
  modStatusBadge,
  type ModIntegrityMap,
} from './modList'
import type { InstalledModInfo, ServerModCatalog } from './modTypes'
import { sampleCatalog } from './settingsFixture'

function installed(path: string, overrides: Partial<InstalledModInfo> = {}): InstalledModInfo {
  return { mod_id: 'x', file_name: path.split('/').pop()!, file_path: path, file_hash: 'H', status: 'active', ...overrides }
}

function rowOf(id: string, installedMods: InstalledModInfo[], map: ModIntegrityMap = {}, catalog = sampleCatalog()) {
  const row = getUnifiedModsList(catalog, installedMods, map).find((entry) => entry.id === id)!
  return { ...row, badge: modStatusBadge(row), action: modRowAction(row) }
}

describe('the list of catalog mods', () => {
  it('keeps the order of the catalog answer', () => {
    expect(getUnifiedModsList(sampleCatalog(), [], {}).map((entry) => entry.id)).toEqual(['hud', 'sound', 'empty'])
    expect(getUnifiedModsList(null, [], {})).toEqual([])
  })

  it.each([
    ['not installed', [], {}, 'not_installed', { text: 'Thiếu 2 file', tone: 'amber' }, 'download'],
    ['installed', [installed('mods/hud.asi'), installed('mods/hud.txd')], {}, 'fully_installed', { text: 'Đã cài đầy đủ', tone: 'green' }, 'remove'],
    ['missing a file', [installed('mods/hud.asi')], {}, 'partially_installed', { text: 'Thiếu 1 file', tone: 'amber' }, 'download'],
    [
      'with a changed file',
      [installed('mods/hud.asi'), installed('mods/hud.txd')],
      { hud: { missing: [], corrupted: ['hud.asi'] } },
      'fully_installed',
      { text: 'Hỏng 1 file', tone: 'red' },
      'remove',
    ],
    [
      'reported missing by the verification',
      [installed('mods/hud.asi'), installed('mods/hud.txd')],
      { hud: { missing: ['hud.txd'], corrupted: [] } },
      'fully_installed',
      { text: 'Thiếu 1 file', tone: 'amber' },
      'remove',
    ],
  ])('a mod %s', (_label, installedMods, map, status, badge, action) => {
    const row = rowOf('hud', installedMods as InstalledModInfo[], map as ModIntegrityMap)
    expect([row.installationStatus, row.badge, row.action]).toEqual([status, badge, action])
  })

  it('counts a file present when a record has its path as file path or as file name', () => {
    const byPath = rowOf('sound', [installed('cleo/sound.cs', { file_name: 'Âm thanh' })])
    expect(byPath.installationStatus).toBe('fully_installed')
    expect(byPath.fileStatuses[0].localMod?.file_name).toBe('Âm thanh')
    const byName = rowOf('sound', [installed('elsewhere/x.cs', { file_name: 'cleo/sound.cs' })])
    expect(byName.existingFiles).toBe(1)
  })

  it('shows a mod without files as not installed, offered for download', () => {
    const row = rowOf('empty', [])
    expect([row.totalFiles, row.missingCount, row.badge.text, row.badge.tone, row.action]).toEqual([0, 0, 'Chưa cài', 'grey', 'download'])
  })
})

describe('the mod verification map', () => {
  it('enters missing and changed files by mod, named from the details first', () => {
    const map = buildModIntegrityMap({
      results: [
        { mod_id: 'hud', status: 'missing', details: { file_name: 'hud.asi' } },
        { mod_id: 'hud', status: 'corrupted', details: { fileName: 'hud.txd' } },
        { mod_id: 'sound', status: 'corrupted', details: null, file_name: 'sound.cs' },
        { mod_id: 'sound', status: 'valid', details: { file_name: 'ok.cs' } },
        { mod_id: 'nameless', status: 'missing', details: {} },
      ],
    })
    expect(map).toEqual({
      hud: { missing: ['hud.asi'], corrupted: ['hud.txd'] },
      sound: { missing: [], corrupted: ['sound.cs'] },
    })
  })
})

describe('the stable test behind "mods-repaired"', () => {
  const bothHudFiles = [installed('mods/hud.asi'), installed('mods/hud.txd')]
  it.each([
    ['an empty catalog', { version: '1', mods: {} }, [], {}, true],
    ['no catalog at all', null, [], {}, true],
    ['nothing installed', sampleCatalog(), [], {}, true],
    ['a complete, clean mod', sampleCatalog(), bothHudFiles, {}, true],
    ['a partly installed mod', sampleCatalog(), [installed('mods/hud.asi')], {}, false],
    ['a changed file', sampleCatalog(), bothHudFiles, { hud: { missing: [], corrupted: ['hud.asi'] } }, false],
    ['a file reported missing', sampleCatalog(), bothHudFiles, { hud: { missing: ['hud.asi'], corrupted: [] } }, false],
    ['a report about a mod with nothing on disk', sampleCatalog(), [], { sound: { missing: ['sound.cs'], corrupted: [] } }, true],
  ])('with %s: %s', (_label, catalog, installedMods, map, stable) => {
    expect(isModSetStable(catalog as ServerModCatalog | null, installedMods, map as ModIntegrityMap)).toBe(stable)
  })
})

describe('row texts', () => {
  it('describes each file by kind, path and size, or by extension when the size is unknown', () => {
    expect(describeModFiles(sampleCatalog().mods.hud.files)).toBe('ASI Plugin: mods/hud.asi (1.5 KB), Texture: mods/hud.txd (.TXD)')
    expect(describeModFiles([])).toBe('Mod game')
    expect(describeModFiles([{ path: 'README', hash: 'x' }])).toBe('Unknown: README')
  })

  it.each([
    ['asi_plugin', 'ASI Plugin'],
    ['CLEO_SCRIPT', 'CLEO Script'],
    ['dll_plugin', 'DLL Plugin'],
    ['config_file', 'Config'],
    ['texture_file', 'Texture'],
    ['vehicle_model', 'Vehicle Model'],
    ['audio_file', 'Audio'],
    ['sound_file', 'Sound'],
    ['map_object', 'Map Object'],
    ['lua_script_extra', 'Lua Script_extra'],
    [null, 'Unknown'],
    [undefined, 'Unknown'],
  ])('labels the file type %s as "%s"', (type, label) => {
    expect(fileTypeLabel(type)).toBe(label)
  })

  it.each([
    [0, '0 B'],
    [500, '500 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1_048_575, '1024 KB'],
    [2_097_152, '2 MB'],
    [5.25 * 1024 ** 3, '5.3 GB'],
    [3 * 1024 ** 4, '3072 GB'],
  ])('gives %s bytes as "%s"', (bytes, text) => {
    expect(formatFileSize(bytes)).toBe(text)
  })
})
