import { afterEach, describe, expect, it } from 'vitest'
import { keepStillWhenHidden, PAGE_HIDDEN_CLASS } from './stillWhenHidden'
import { restorePageVisibility, setPageVisibility } from '../testing/pageVisibility'

const hiddenClassSet = () => document.documentElement.classList.contains(PAGE_HIDDEN_CLASS)

afterEach(() => {
  restorePageVisibility()
  document.documentElement.classList.remove(PAGE_HIDDEN_CLASS)
})

describe('keepStillWhenHidden', () => {
  it('marks the root while the page is hidden and clears the mark when it is shown again', () => {
    const stop = keepStillWhenHidden()
    expect(hiddenClassSet()).toBe(false)
    setPageVisibility('hidden')
    expect(hiddenClassSet()).toBe(true)
    setPageVisibility('visible')
    expect(hiddenClassSet()).toBe(false)
    stop()
    setPageVisibility('hidden')
    expect(hiddenClassSet()).toBe(false)
  })

  it('marks a page that is already hidden when it starts', () => {
    setPageVisibility('hidden')
    keepStillWhenHidden()()
    expect(hiddenClassSet()).toBe(true)
  })
})
