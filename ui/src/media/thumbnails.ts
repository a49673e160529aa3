// Pictures of the carousel cards.
import { PLACEHOLDER_IMAGE_URL, VIDEO_THUMBNAIL_HOST } from '../config'
import type { CarouselItem } from '../documents/types'

// The card image of an item that has neither a thumbnail nor a video link.
export const DEFAULT_THUMBNAIL = '/thumbnail.png'

// An 11-character video id after the watch page's "watch?v=" or after the short-link host and its slash.
const VIDEO_ID = /(?:youtube\.com\/watch\?v=|youtu\.be\/)([A-Za-z0-9_-]{11})/

// The video service's thumbnail of a watch or short link; empty for any other link.
export function youtubeThumbnailUrl(link: string | null | undefined): string {
  if (!link) return ''
  const match = VIDEO_ID.exec(link)
  return match ? `https://${VIDEO_THUMBNAIL_HOST}/vi/${match[1]}/hqdefault.jpg` : ''
}

// The item's own thumbnail, else its video's, else the page's default picture.
export function resolveThumbnail(item: CarouselItem): string {
  const own = typeof item.thumbnail === 'string' ? item.thumbnail.trim() : ''
  if (own !== '') return own
  return youtubeThumbnailUrl(item.url) || DEFAULT_THUMBNAIL
}

// The same picture as the placeholder service draws (320 × 180, dark violet, cyan text), for builds
// that name no such service.
const BUILT_IN_PLACEHOLDER = `data:image/svg+xml,${encodeURIComponent(
  '<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180" viewBox="0 0 320 180">' +
    '<rect width="320" height="180" fill="#2a2139"/>' +
    '<text x="160" y="96" fill="#8be9fd" font-family="DejaVu Sans, sans-serif" font-size="20" text-anchor="middle">Image Not Found</text>' +
    '</svg>',
)}`

// What a card shows when its picture cannot be loaded.
export function placeholderImageUrl(): string {
  if (PLACEHOLDER_IMAGE_URL === '') return BUILT_IN_PLACEHOLDER
  return `${PLACEHOLDER_IMAGE_URL}/320x180/2a2139/8be9fd?text=Image+Not+Found`
}
