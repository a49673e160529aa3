import { describe, expect, it } from 'vitest'
import { placeholderImageUrl, resolveThumbnail, youtubeThumbnailUrl } from './thumbnails'

const host = import.meta.env.VITE_VIDEO_THUMBNAIL_HOST

describe('youtubeThumbnailUrl', () => {
  it.each([
    ['https://www.youtube.com/watch?v=dQw4w9WgXcQ', `https://${host}/vi/dQw4w9WgXcQ/hqdefault.jpg`],
    ['https://youtu.be/a_b-c1D2e3F?t=10', `https://${host}/vi/a_b-c1D2e3F/hqdefault.jpg`],
    ['https://www.youtube.com/watch?list=x&v=dQw4w9WgXcQ', ''],
    ['https://youtu.be/short', ''],
    ['https://orlek.example/news/1', ''],
    ['', ''],
  ])('%s gives "%s"', (link, expected) => {
    expect(youtubeThumbnailUrl(link)).toBe(expected)
  })
})

describe('resolveThumbnail', () => {
  it('prefers the trimmed own thumbnail, then the video thumbnail, then the page default', () => {
    expect(resolveThumbnail({ id: 1, title: 't', thumbnail: ' http://h/a.jpg ', url: 'https://youtu.be/dQw4w9WgXcQ' })).toBe('http://h/a.jpg')
    expect(resolveThumbnail({ id: 2, title: 't', thumbnail: '  ', url: 'https://youtu.be/dQw4w9WgXcQ' })).toBe(
      `https://${host}/vi/dQw4w9WgXcQ/hqdefault.jpg`,
    )
    expect(resolveThumbnail({ id: 3, title: 't', url: 'https://orlek.example/' })).toBe('/thumbnail.png')
  })

  it('draws its own placeholder when no placeholder service is configured', () => {
    expect(placeholderImageUrl()).toMatch(/^data:image\/svg\+xml,.*Image%20Not%20Found/)
  })
})
