/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_PRODUCT_NAME: string
  readonly VITE_PRODUCT_VERSION: string
  readonly VITE_IDENTIFIER: string
  readonly VITE_CONTENT_SERVER_URL: string
  readonly VITE_RAW_FILE_HOST: string
  readonly VITE_FONT_STYLESHEET_HOST: string
  readonly VITE_FONT_FILE_HOST: string
  readonly VITE_DISCORD_CLIENT_ID: string
  readonly VITE_CONTENT_SECURITY_POLICY: string
  readonly VITE_COMMUNITY_HOME_URL: string
  readonly VITE_COMMUNITY_FORUM_URL: string
  readonly VITE_COMMUNITY_DISCORD_URL: string
  readonly VITE_COMMUNITY_TIKTOK_URL: string
  readonly VITE_SPLASH_PHOTO_URL: string
  readonly VITE_PLACEHOLDER_IMAGE_URL: string
  readonly VITE_VIDEO_THUMBNAIL_HOST: string
}

interface ImportMeta {
  readonly env: ImportMetaEnv
}

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}
