// The one fetch rule of the content server's documents: a GET through the host's HTTP plugin at the
// address with a fresh `t` parameter (the current time in milliseconds), so no cached copy is used.
import { http } from '../bridge'
import type { HttpResponse } from '../bridge/http'
import { MANIFEST_URL } from '../config'
import type { GraphicsPreset, IntegrityData, LauncherManifest } from './types'

// The address with the `t` parameter: joined with "&" when the address already holds a query, since a
// second "?" would become part of the last parameter's value.
export function withTimeParameter(url: string, now: number = Date.now()): string {
  return `${url}${url.includes('?') ? '&' : '?'}t=${now}`
}

export function fetchDocument(url: string): Promise<HttpResponse> {
  return http.fetch(withTimeParameter(url))
}

// The launcher manifest. Rejects with "Không thể tải manifest: " and the status for a status outside
// the 200 range, with the host's text when the request fails, and with the parser's when the body is
// not JSON.
export async function fetchManifest(): Promise<LauncherManifest> {
  const response = await fetchDocument(MANIFEST_URL)
  if (!response.ok) throw new Error(`Không thể tải manifest: ${response.status}`)
  return response.json<LauncherManifest>()
}

// Which flow asks for the integrity data decides the text of a refused status.
export type IntegrityDataReader = 'install' | 'check'

export const NO_INTEGRITY_DATA_URL = 'Không có URL kiểm tra tính toàn vẹn cho preset này.'
const INTEGRITY_STATUS_FAILURE: Record<IntegrityDataReader, string> = {
  install: 'Không thể tải danh sách file từ server.',
  check: 'Không thể tải dữ liệu kiểm tra từ server.',
}

// The integrity data of a preset, for the install flow ('install') or for resume and verification
// ('check'). Rejects with an Error carrying the flow's text.
export async function fetchIntegrityData(preset: GraphicsPreset | null | undefined, reader: IntegrityDataReader): Promise<IntegrityData> {
  const url = preset?.integrityDataUrl
  if (!url) throw new Error(NO_INTEGRITY_DATA_URL)
  const response = await fetchDocument(url)
  if (!response.ok) throw new Error(INTEGRITY_STATUS_FAILURE[reader])
  return response.json<IntegrityData>()
}
