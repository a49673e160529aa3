import { describe, expect, it } from 'vitest'
import { compareVersions, formatBytes, formatRam, formatRemainingTime } from './index'

describe('compareVersions', () => {
  it.each([
    ['1.0.1', '1.0.0', 1],
    ['1.0.0', '1.0.1', -1],
    ['1.10', '1.9', 1],
    ['1.0', '1.0.0', 0],
    ['1.0.0', '1.0', 0],
    ['2', '1.99.99', 1],
    ['1.x.3', '1.0.3', 0],
    ['', '0', 0],
  ])('%s against %s gives %i', (a, b, expected) => {
    expect(compareVersions(a, b)).toBe(expected)
  })

  it('throws for a version that is not a text', () => {
    expect(() => compareVersions(1.1 as unknown as string, '1.0')).toThrow()
  })
})

describe('formatBytes', () => {
  it.each([
    [204_800, '0.2 MB'],
    [100, '0.1 KB'],
    [50, '50 Bytes'],
    [1_572_864, '1.5 MB'],
    [0, '0 Bytes'],
    [-5, '0 Bytes'],
    [undefined, '0 Bytes'],
    [1024, '1 KB'],
    [6_000_000_000, '5.59 GB'],
    [5 * 1024 ** 5, '5120 TB'],
  ])('%s bytes read %s', (bytes, expected) => {
    expect(formatBytes(bytes)).toBe(expected)
  })

  it('rounds to the decimals it is given', () => {
    expect(formatBytes(1_600_000, 0)).toBe('2 MB')
    expect(formatBytes(1_600_000, 3)).toBe('1.526 MB')
  })
})

describe('formatRam', () => {
  it.each([
    [8192, '8 GB'],
    [1536, '1.5 GB'],
    [1024, '1 GB'],
    [512, '512 MB'],
    [0, '0 MB'],
    [undefined, '0 MB'],
  ])('%s MB read %s', (megabytes, expected) => {
    expect(formatRam(megabytes)).toBe(expected)
  })
})

describe('formatRemainingTime', () => {
  it.each([
    [Number.NaN, ''],
    [Number.POSITIVE_INFINITY, ''],
    [0, ''],
    [-3, ''],
    [12.4, 'còn lại ~12 giây'],
    [59.6, 'còn lại ~1 phút 0 giây'],
    [125, 'còn lại ~2 phút 5 giây'],
    [3599.7, 'còn lại ~1 giờ 0 phút'],
    [7384, 'còn lại ~2 giờ 3 phút'],
  ])('%s seconds read "%s"', (seconds, expected) => {
    expect(formatRemainingTime(seconds)).toBe(expected)
  })
})
