import { describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import BusyButton from './BusyButton.vue'

const ICON = '<i class="icon" />'

function button(props: Record<string, unknown>, slots: Record<string, string> = { icon: ICON }) {
  return mount(BusyButton, { props: { busy: false, ...props }, slots, attrs: { class: 'btn', 'data-testid': 'action' } })
}

describe('BusyButton', () => {
  it.each<[string, Record<string, unknown>, { disabled: boolean; icon: boolean; spinner: boolean; text: string }]>([
    ['idle', { label: 'Tải xuống', busyLabel: 'Đang tải...' }, { disabled: false, icon: true, spinner: false, text: 'Tải xuống' }],
    ['busy', { busy: true, label: 'Tải xuống', busyLabel: 'Đang tải...' }, { disabled: true, icon: false, spinner: true, text: 'Đang tải...' }],
    ['busy without a busy label', { busy: true, label: 'Gỡ bỏ' }, { disabled: true, icon: false, spinner: true, text: 'Gỡ bỏ' }],
    ['busy with an empty busy label', { busy: true, label: 'Thực hiện', busyLabel: '' }, { disabled: true, icon: false, spinner: true, text: '' }],
    ['idle but disabled for another reason', { disabled: true, label: 'Kiểm tra' }, { disabled: true, icon: true, spinner: false, text: 'Kiểm tra' }],
  ])('%s', (_label, props, expected) => {
    const wrapper = button(props)
    const root = wrapper.get('button')
    expect({
      disabled: root.attributes('disabled') !== undefined,
      icon: wrapper.find('.icon').exists(),
      spinner: wrapper.find('.spinner[aria-hidden="true"]').exists(),
      text: root.text(),
    }).toEqual(expected)
    expect([root.attributes('type'), root.classes(), root.attributes('data-testid')]).toEqual(['button', ['btn'], 'action'])
  })

  it('shows its own busy face in place of the shared spinner', () => {
    const wrapper = button({ busy: true }, { icon: ICON, busy: '<b class="own-spinner" />' })
    expect([wrapper.find('.own-spinner').exists(), wrapper.find('.spinner').exists(), wrapper.find('.icon').exists()]).toEqual([true, false, false])
  })

  it('tells a slot that stands for the label whether it is busy', async () => {
    const wrapper = mount(BusyButton, {
      props: { busy: false },
      slots: { default: '<template #default="{ busy }">{{ busy ? "chờ" : "bấm" }}</template>' },
    })
    expect(wrapper.text()).toBe('bấm')
    await wrapper.setProps({ busy: true })
    expect(wrapper.text()).toBe('chờ')
  })

  it('passes a press on only while it is neither busy nor disabled', async () => {
    const pressed: string[] = []
    for (const [name, props] of [
      ['idle', {}],
      ['busy', { busy: true }],
      ['disabled', { disabled: true }],
    ] as const) {
      const wrapper = mount(BusyButton, { props: { busy: false, ...props }, attrs: { onClick: () => pressed.push(name) } })
      await wrapper.get('button').trigger('click')
    }
    expect(pressed).toEqual(['idle'])
  })
})
