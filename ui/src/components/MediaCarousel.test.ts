import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { enableAutoUnmount, mount } from '@vue/test-utils'
import MediaCarousel from './MediaCarousel.vue'
import type { CarouselItem } from '../documents/types'
import { restorePageVisibility, setPageVisibility } from '../testing/pageVisibility'

enableAutoUnmount(afterEach)

const items: CarouselItem[] = [
  { id: 1, title: 'Một', thumbnail: '/a.png', url: 'https://orlek.example/1', duration: '2:45' },
  { id: 2, title: 'Hai', thumbnail: '/b.png' },
  { id: 'three', title: 'Ba', thumbnail: '/c.png' },
]

function shown(wrapper: ReturnType<typeof mount>): number {
  return wrapper.findAll('.carousel__dot').findIndex((dot) => dot.attributes('aria-pressed') === 'true')
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  vi.useRealTimers()
  restorePageVisibility()
})

describe('MediaCarousel', () => {
  it('moves to the next card every 4 seconds and wraps around', async () => {
    const wrapper = mount(MediaCarousel, { props: { items, currentIndex: 0 } })
    await vi.advanceTimersByTimeAsync(3999)
    expect(shown(wrapper)).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(shown(wrapper)).toBe(1)
    await vi.advanceTimersByTimeAsync(8000)
    expect(shown(wrapper)).toBe(0)
    expect(wrapper.emitted('update:currentIndex')).toEqual([[1], [2], [0]])
  })

  it('shows the third card at once when its dot is pressed, and moves on 4 seconds after the press', async () => {
    const wrapper = mount(MediaCarousel, { props: { items, currentIndex: 0 } })
    await vi.advanceTimersByTimeAsync(3000)
    await wrapper.get('button[aria-label="Go to slide 3"]').trigger('click')
    expect(shown(wrapper)).toBe(2)
    await vi.advanceTimersByTimeAsync(1500)
    expect(shown(wrapper)).toBe(2)
    await vi.advanceTimersByTimeAsync(2500)
    expect(shown(wrapper)).toBe(0)
  })

  it('restarts the timer when a card is clicked, without changing the card', async () => {
    const wrapper = mount(MediaCarousel, { props: { items, currentIndex: 0 } })
    await vi.advanceTimersByTimeAsync(3000)
    await wrapper.findAll('[data-testid=carousel-card]')[0].trigger('click')
    await vi.advanceTimersByTimeAsync(3000)
    expect(shown(wrapper)).toBe(0)
    await vi.advanceTimersByTimeAsync(1000)
    expect(shown(wrapper)).toBe(1)
  })

  it('waits while the page is hidden and moves on a full interval after it is shown again', async () => {
    const wrapper = mount(MediaCarousel, { props: { items, currentIndex: 0 } })
    await vi.advanceTimersByTimeAsync(3000)
    setPageVisibility('hidden')
    await vi.advanceTimersByTimeAsync(20000)
    expect(wrapper.emitted('update:currentIndex')).toBeUndefined()
    setPageVisibility('visible')
    await vi.advanceTimersByTimeAsync(3999)
    expect(shown(wrapper)).toBe(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(shown(wrapper)).toBe(1)
  })

  it('starts waiting when it is shown on a hidden page', async () => {
    setPageVisibility('hidden')
    const wrapper = mount(MediaCarousel, { props: { items, currentIndex: 0 } })
    await vi.advanceTimersByTimeAsync(12000)
    expect(wrapper.emitted('update:currentIndex')).toBeUndefined()
    setPageVisibility('visible')
    await vi.advanceTimersByTimeAsync(4000)
    expect(shown(wrapper)).toBe(1)
  })

  it('makes a card with a link open it in a new window without opener or referrer', () => {
    const wrapper = mount(MediaCarousel, { props: { items, currentIndex: 0 } })
    const [linked, plain] = wrapper.findAll('[data-testid=carousel-card]')
    expect(linked.element.tagName).toBe('A')
    expect(linked.attributes()).toMatchObject({ href: 'https://orlek.example/1', target: '_blank', rel: 'noopener noreferrer' })
    expect(linked.text()).toContain('▶ 2:45')
    expect(plain.element.tagName).toBe('DIV')
    expect(wrapper.get('img').attributes('alt')).toBe('Content thumbnail')
  })

  it('shows no card and no dot for an empty list, and keeps one card with one item', async () => {
    const empty = mount(MediaCarousel, { props: { items: [], currentIndex: 0 } })
    await vi.advanceTimersByTimeAsync(8000)
    expect(empty.findAll('[data-testid=carousel-card]')).toHaveLength(0)
    expect(empty.findAll('.carousel__dot')).toHaveLength(0)
    const single = mount(MediaCarousel, { props: { items: items.slice(0, 1), currentIndex: 0 } })
    await vi.advanceTimersByTimeAsync(8000)
    expect(single.emitted('update:currentIndex')).toEqual([[0], [0]])
  })

  it('replaces a thumbnail that cannot be loaded by the placeholder picture', async () => {
    const wrapper = mount(MediaCarousel, { props: { items, currentIndex: 0 } })
    const image = wrapper.get('img')
    await image.trigger('error')
    expect(image.attributes('src')).toMatch(/^data:image\/svg\+xml/)
  })

  it('stops its timer when removed', async () => {
    const wrapper = mount(MediaCarousel, { props: { items, currentIndex: 0 } })
    wrapper.unmount()
    expect(vi.getTimerCount()).toBe(0)
  })
})
