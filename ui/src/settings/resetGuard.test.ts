import { describe, expect, it } from 'vitest'
import { deletionRefusalReason } from './resetGuard'

describe('the factory reset guard', () => {
  const facts = { mountPaths: ['/', '/media/player/USB/'], homeFolder: '/srv/users/player', configFolder: '/data/config/com.launcher.orlek' }
  it.each([
    ['games/GTA', 'relative'],
    ['/', 'root'],
    ['/media/player/USB', 'mount root'],
    ['/home/player', 'home'],
    ['/root', 'home'],
    ['/data/config', 'home'],
    ['/data', 'home'],
    ['/data/config/com.launcher.orlek', 'home'],
    ['/srv/users/player', 'home'],
    ['/srv/users', 'home'],
    ['/srv/users/player/GTA', null],
    ['/usr/local/games', 'system'],
    ['/proc/1', 'system'],
    ['/media', 'system'],
    ['/var/lib', 'system'],
    ['/media/player/USB/GTA', null],
    ['/data/games/GTA', null],
    ['/home/player/GTA', null],
    ['/usrgames', null],
    ['/var/games/gta', null],
  ])('%s: %s', (folder, reason) => {
    expect(deletionRefusalReason(folder, facts)).toBe(reason)
  })
})
