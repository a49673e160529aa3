// The build settings as the page sees them (config/settings.cmake -> Vite's environment), and the fixed
// texts and addresses built from them.
const env = import.meta.env

// A setting the build environment lacks reads as empty.
function setting(value: string | undefined): string {
  return value ?? ''
}

export const PRODUCT_VERSION: string = setting(env.VITE_PRODUCT_VERSION)

// The content server, without a trailing slash.
export const CONTENT_SERVER_URL: string = setting(env.VITE_CONTENT_SERVER_URL).replace(/\/+$/, '')

// The address of the launcher manifest.
export const MANIFEST_URL = `${CONTENT_SERVER_URL}/launcher-pc/manifest.json`

// The base address of the mod files.
export const MOD_FILES_BASE_URL = `${CONTENT_SERVER_URL}/launcher-pc/mods/`

// The Discord application id used for the presence.
export const DISCORD_CLIENT_ID: string = setting(env.VITE_DISCORD_CLIENT_ID)

// The presence's details while the launcher is not in game.
export const LAUNCHER_PRESENCE_DETAILS = `Launcher V${PRODUCT_VERSION}`

// The link column's addresses.
export const COMMUNITY_LINKS = {
  home: setting(env.VITE_COMMUNITY_HOME_URL),
  forum: setting(env.VITE_COMMUNITY_FORUM_URL),
  discord: setting(env.VITE_COMMUNITY_DISCORD_URL),
  tiktok: setting(env.VITE_COMMUNITY_TIKTOK_URL),
} as const

// The splash screen's photograph; an address under the page's own origin by default.
export const SPLASH_PHOTO_URL: string = setting(env.VITE_SPLASH_PHOTO_URL)

// The placeholder-image service; empty means the built-in picture of the same look.
export const PLACEHOLDER_IMAGE_URL: string = setting(env.VITE_PLACEHOLDER_IMAGE_URL).replace(/\/+$/, '')

// The host of the video service's thumbnail images.
export const VIDEO_THUMBNAIL_HOST: string = setting(env.VITE_VIDEO_THUMBNAIL_HOST)
