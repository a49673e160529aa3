import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { file, stray, verification } from '../testing/installedGame'
import IntegrityErrorPopup from './IntegrityErrorPopup.vue'

function show(result = verification()) {
  return mount(IntegrityErrorPopup, { props: { verificationResult: result } })
}

describe('IntegrityErrorPopup', () => {
  it('lists each kind of finding under its heading, a stray with its size and digest', () => {
    const result = verification({
      mismatched: [file('samp.asi')],
      missing: [file('data/gta.dat'), file('models/gta3.img')],
      unknown_details: [stray('cleo/cheat.cs', 'ab'.repeat(32))],
    })
    result.forbidden.push('moonloader/gone.lua')
    const popup = show(result)
    expect(popup.text()).toContain('Phát hiện Tệp tin không hợp lệ!')
    expect(popup.text()).toContain(
      'Hệ thống đã phát hiện các tệp game đã bị sửa đổi hoặc có chứa các tệp lạ. Để đảm bảo môi trường công bằng, bạn không thể vào game lúc này. Vui lòng sửa lỗi để tiếp tục.',
    )
    const section = (name: string) => popup.get(`[data-testid=integrity-${name}]`)
    expect(section('mismatched').text()).toBe('File đã bị sửa đổi:samp.asi')
    expect(
      section('missing')
        .findAll('li')
        .map((item) => item.text()),
    ).toEqual(['data/gta.dat', 'models/gta3.img'])
    expect(section('forbidden').get('h3').text()).toBe('Phát hiện file lạ/bị cấm:')
    expect(
      section('forbidden')
        .findAll('li')
        .map((item) => item.findAll('div').map((line) => line.text())),
    ).toEqual([
      ['cleo/cheat.cs', `MB: 1.50 MB | Bytes: 1572864 | SHA256: ${'ab'.repeat(32)}`],
      ['moonloader/gone.lua', 'Không có thông tin chi tiết. Hãy chạy lại kiểm tra.'],
    ])
  })

  it('shows only the sections that have entries', () => {
    const popup = show(verification({ missing: [file('data/gta.dat')] }))
    expect(popup.find('[data-testid=integrity-missing]').exists()).toBe(true)
    expect(popup.find('[data-testid=integrity-mismatched]').exists()).toBe(false)
    expect(popup.find('[data-testid=integrity-forbidden]').exists()).toBe(false)
  })

  it('offers its buttons in the order Đóng, Tiến hành sửa lỗi, Sửa mod', () => {
    const popup = show(verification({ missing: [file('data/gta.dat')] }))
    expect(
      popup
        .get('footer')
        .findAll('button')
        .map((button) => button.text()),
    ).toEqual(['Đóng', 'Tiến hành sửa lỗi', 'Sửa mod'])
  })

  it.each([
    ['Đóng', 'close'],
    ['Tiến hành sửa lỗi', 'repair'],
    ['Sửa mod', 'open-mods'],
  ])('sends %s as %s', async (label, event) => {
    const popup = show(verification({ missing: [file('data/gta.dat')] }))
    await popup
      .findAll('button')
      .find((button) => button.text() === label)!
      .trigger('click')
    expect(popup.emitted(event)).toHaveLength(1)
  })
})
