import { describe, expect, it } from 'vitest'
import type { DriveInfo } from '../backend/types'
import type { GraphicsPreset } from '../documents/types'
import {
  canInstallOnDrive,
  chooseDrive,
  driveHoldingHome,
  installBaseFolder,
  isPlainFolderName,
  missingSpaceForPreset,
  requiredDiskForPreset,
  SPACE_RESERVE_BYTES,
} from './drives'

const GB = 1_000_000_000

function drive(letter: string, space: number, is_ssd = false, label = ''): DriveInfo {
  return { letter, space, total: space * 2, is_ssd, label }
}

describe('chooseDrive', () => {
  it.each([
    [
      'an SSD by its label over one with more free space',
      [drive('/', 100 * GB), drive('/fast', 50 * GB, true), drive('/media/u/NVMe Data', 80 * GB, false, 'NVMe Data')],
      '/media/u/NVMe Data',
    ],
    ['an SSD by kind', [drive('/', 100 * GB), drive('/fast', 50 * GB, true)], '/fast'],
    ['a label with "ssd" in any letter case', [drive('/', 100 * GB), drive('/b', 10 * GB, false, 'Samsung SSD')], '/b'],
    ['the most free space without an SSD', [drive('/', 10 * GB), drive('/home', 30 * GB), drive('/srv', 20 * GB)], '/home'],
    ['the earlier of two with the same free space', [drive('/a', 30 * GB), drive('/b', 30 * GB)], '/a'],
    ['the earlier of two SSDs with the same free space', [drive('/a', 5, true), drive('/b', 5, true)], '/a'],
  ])('picks %s', (_, drives, expected) => {
    expect(chooseDrive(drives)?.letter).toBe(expected)
  })

  it('picks nothing from an empty list', () => {
    expect(chooseDrive([])).toBeNull()
  })
})

describe('the space rule', () => {
  const preset = (sizes: Partial<GraphicsPreset>): GraphicsPreset => ({ id: 'p', name: 'P', ...sizes })

  it.each([
    [{ installSizeBytes: 7_000_000_000, downloadSize: 1 }, 7_000_000_000],
    [{ installSizeBytes: 0, downloadSize: 3_000_000_000 }, 6_000_000_000],
    [{ installSizeBytes: -1, downloadSize: 1.3 }, 3],
    [{ downloadSize: 3_000_000_000 }, 6_000_000_000],
    [{}, 0],
  ])('a preset with %o needs %i bytes', (sizes, need) => {
    expect(requiredDiskForPreset(preset(sizes))).toBe(need)
  })

  it('asks for the need plus 2 GiB and names what is missing', () => {
    const big = preset({ downloadSize: 3_000_000_000 })
    expect(canInstallOnDrive(big, 8_147_483_648)).toBe(true)
    expect(canInstallOnDrive(big, 8_147_483_647)).toBe(false)
    expect(missingSpaceForPreset(big, 8_147_483_647)).toBe(1)
    expect(missingSpaceForPreset(big, 8_147_483_648)).toBe(0)
    expect(canInstallOnDrive(preset({}), SPACE_RESERVE_BYTES)).toBe(true)
    expect(canInstallOnDrive(preset({}), SPACE_RESERVE_BYTES - 1)).toBe(false)
    expect(canInstallOnDrive(preset({}), undefined)).toBe(false)
    expect(missingSpaceForPreset(big, null)).toBe(6_000_000_000 + SPACE_RESERVE_BYTES)
  })
})

describe('game folder names', () => {
  it.each([
    ['orlek-sa', true],
    ['GTA San Andreas', true],
    ['', false],
    ['   ', false],
    ['.', false],
    ['..', false],
    ['a/b', false],
    ['a\\b', false],
    ['C:', false],
    [42, false],
  ])('%s is a plain folder name: %s', (name, expected) => {
    expect(isPlainFolderName(name)).toBe(expected)
  })
})

describe('the suggested folder', () => {
  const drives = [drive('/', 1), drive('/home', 1), drive('/media/u/DATA', 1), drive('/homework', 1)]

  it('finds the mount path the home folder lies under', () => {
    expect(driveHoldingHome(drives, '/home/u')?.letter).toBe('/home')
    expect(driveHoldingHome(drives, '/root')?.letter).toBe('/')
    expect(driveHoldingHome(drives.slice(2), '/home/u')).toBeNull()
    expect(driveHoldingHome(drives, null)).toBeNull()
  })

  it('lies in the home folder on its volume and at the mount path elsewhere', () => {
    expect(installBaseFolder(drives[1], drives, '/home/u')).toBe('/home/u')
    expect(installBaseFolder(drives[0], drives, '/home/u')).toBe('/')
    expect(installBaseFolder(drives[2], drives, '/home/u')).toBe('/media/u/DATA')
    expect(installBaseFolder(drives[3], drives, '/home/u')).toBe('/homework')
    expect(installBaseFolder(drives[0], drives, null)).toBe('/')
  })
})
