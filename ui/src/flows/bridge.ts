// Flows take the bridge as a parameter, so a test can hand them a fake of any part of it.
import * as bridge from '../bridge'

export type Bridge = typeof bridge

export const realBridge: Bridge = bridge
