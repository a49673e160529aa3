// Runs a composable in the setup of a component of its own, so that its lifecycle hooks run when the
// test mounts and unmounts it.
import { defineComponent } from 'vue'
import { mount } from '@vue/test-utils'

export interface MountedComposable<T> {
  result: T
  unmount: () => void
}

export function mountComposable<T>(use: () => T): MountedComposable<T> {
  let result: T | undefined
  const wrapper = mount(
    defineComponent({
      setup() {
        result = use()
        return () => null
      },
    }),
  )
  return { result: result as T, unmount: () => wrapper.unmount() }
}
