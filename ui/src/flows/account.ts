// The account dialog's rules: which nicknames the game server takes, and which saved accounts the
// drop-down offers for what has been typed.

export type NicknameCheck = { nickname: string; error?: undefined } | { nickname?: undefined; error: string }

const NICKNAME = /^[A-Za-z0-9_]+$/

// The nickname is the field's text without blanks around it, made only of Latin letters, digits and "_".
export function checkNickname(text: string): NicknameCheck {
  const nickname = text.trim()
  if (nickname === '') return { error: 'Vui lòng nhập tên tài khoản.' }
  if (!NICKNAME.test(nickname)) return { error: 'Tên tài khoản chỉ được dùng chữ, số, dấu gạch dưới và không có dấu cách!' }
  return { nickname }
}

// The saved accounts that contain the typed text, ignoring letter case; all of them for an empty field.
export function accountsMatching(savedAccounts: readonly string[], typed: string): string[] {
  const wanted = typed.toLowerCase()
  return savedAccounts.filter((account) => account.toLowerCase().includes(wanted))
}
