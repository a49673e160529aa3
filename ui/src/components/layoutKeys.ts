// What the main layout hands down to the components inside it.
import type { InjectionKey } from 'vue'

// Settles once the layout's first read of the manifest has ended, whether or not it succeeded.
export const MANIFEST_READ: InjectionKey<Promise<void>> = Symbol('manifest-read')

// Reads the manifest again and sets the layout up from it, as at start; answers whether it was loaded.
export const MANIFEST_RELOAD: InjectionKey<() => Promise<boolean>> = Symbol('manifest-reload')
