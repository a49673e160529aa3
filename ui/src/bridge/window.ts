import { pluginCall } from './invoke'

// The controls of the page's own window, which has no system title bar.
export const currentWindow = {
  minimize: (): Promise<void> => pluginCall<void>('window', 'minimize'),
  close: (): Promise<void> => pluginCall<void>('window', 'close'),
  // Called on a press in the page's drag region: the window follows the pointer until it is released.
  startDragging: (): Promise<void> => pluginCall<void>('window', 'start_dragging'),
}
