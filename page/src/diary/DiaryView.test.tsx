import { act, cleanup, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { diaryStore } from './diaryStore'
import { DiaryView } from './DiaryView'
import { entryFont } from './diaryModel'
import { switchLanguage } from '../shared/i18n'

vi.mock('../shared/rpc', () => ({ rpc: vi.fn(async () => null) }))
import { rpc } from '../shared/rpc'

type Answer = (params: Record<string, unknown>) => unknown
let answers: Record<string, Answer> = {}

beforeEach(() => {
  answers = {
    'corvane.diary.list': () => [],
    'corvane.diary.has_password': () => ({ has_password: false }),
    'corvane.diary.is_unlocked': () => ({ unlocked: true }),
    'corvane.diary.upsert': (p) => ({ id: 'x', ...p }),
  }
  vi.mocked(rpc).mockReset()
  vi.mocked(rpc).mockImplementation(async (method: string, params: Record<string, unknown> = {}) => {
    const answer = answers[method]
    if (!answer) throw `rpc[-32601] method not found: ${method}`
    return answer(params)
  })
  diaryStore.setState({ entries: [], password: null, isUnlocked: false, _hydrated: false, loadError: null, unsaved: {} })
})
afterEach(cleanup)

const calls = (method: string) => vi.mocked(rpc).mock.calls.filter(([m]) => m === method)

describe('diary view', () => {
  it('a failed load shows no grid and sends nothing; Retry brings the diary', async () => {
    answers['corvane.diary.list'] = () => {
      throw 'rpc[-32094] target module corvane.diary not active'
    }
    await act(() => diaryStore.getState()._hydrate())
    render(<DiaryView />)
    expect(screen.getByText('The diary could not be loaded.')).toBeTruthy()
    expect(document.querySelectorAll('[data-date]')).toHaveLength(0)
    expect(screen.queryByText('Diary Locked')).toBeNull()

    answers['corvane.diary.list'] = () => [{ id: 'e', date: '2025-01-15', content: '<p>kept</p>' }]
    answers['corvane.diary.has_password'] = () => ({ has_password: true })
    answers['corvane.diary.is_unlocked'] = () => ({ unlocked: false })
    await act(async () => {
      fireEvent.click(screen.getByText('Retry'))
    })
    expect(screen.getByText('Diary Locked')).toBeTruthy()
    expect(calls('corvane.diary.upsert')).toHaveLength(0)
  })

  it('the grid has 42 cells and marks written days of the shown month only', async () => {
    const today = new Date()
    const key = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-15`
    answers['corvane.diary.list'] = () => [
      { id: 'a', date: key, content: '<p>hello</p>' },
      { id: 'b', date: key.slice(0, 8) + '16', content: '<p></p>' },
    ]
    await act(() => diaryStore.getState()._hydrate())
    render(<DiaryView />)
    expect(document.querySelectorAll('.diary-cell')).toHaveLength(42)
    expect([...document.querySelectorAll('[data-written="true"]')].map((c) => c.getAttribute('data-date'))).toEqual([key])
  })

  async function openSecurity() {
    await act(() => diaryStore.getState()._hydrate())
    render(<DiaryView />)
    fireEvent.click(screen.getByTitle('Security Settings'))
  }

  it('"Password changed successfully." shows only after the module stored the password', async () => {
    let refuse = true
    answers['corvane.diary.set_password'] = () => {
      if (refuse) throw 'rpc[-32603] sqlite: database is locked'
      return { ok: true }
    }
    await openSecurity()
    fireEvent.click(screen.getByText('Set Password', { selector: 'button' }))
    const [first, second] = screen.getAllByPlaceholderText('••••')
    fireEvent.change(first, { target: { value: 'abcd' } })
    fireEvent.change(second, { target: { value: 'abcd' } })
    await act(async () => {
      fireEvent.click(screen.getByText('Set Password', { selector: 'button' }))
    })
    expect(screen.queryByText('Password changed successfully.')).toBeNull()
    expect(screen.getByText('The password was not saved. Please try again.')).toBeTruthy()
    expect(diaryStore.getState().password).toBeNull()

    refuse = false
    await act(async () => {
      fireEvent.click(screen.getByText('Set Password', { selector: 'button' }))
    })
    expect(screen.getByText('Password changed successfully.')).toBeTruthy()
    expect(calls('corvane.diary.set_password').map(([, p]) => p)).toEqual([{ password: 'abcd' }, { password: 'abcd' }])
  })

  it('a change with a wrong current password, or a refused save, shows no success', async () => {
    answers['corvane.diary.has_password'] = () => ({ has_password: true })
    answers['corvane.diary.verify_password'] = (p) => ({ ok: p.password === 'right' })
    answers['corvane.diary.set_password'] = () => {
      throw 'rpc[-32603] sqlite: disk I/O error'
    }
    await openSecurity()
    fireEvent.click(screen.getByText('Change Password', { selector: 'button' }))
    const [current, next, confirm] = screen.getAllByPlaceholderText('••••')
    fireEvent.change(current, { target: { value: 'wrong' } })
    fireEvent.change(next, { target: { value: 'newer' } })
    fireEvent.change(confirm, { target: { value: 'newer' } })
    await act(async () => {
      fireEvent.click(screen.getByText('Change Password', { selector: 'button' }))
    })
    expect(screen.getByText('Incorrect password. Please try again.')).toBeTruthy()
    expect(calls('corvane.diary.set_password')).toHaveLength(0)

    fireEvent.change(screen.getAllByPlaceholderText('••••')[0], { target: { value: 'right' } })
    await act(async () => {
      fireEvent.click(screen.getByText('Change Password', { selector: 'button' }))
    })
    expect(calls('corvane.diary.set_password')).toHaveLength(1)
    expect(screen.queryByText('Password changed successfully.')).toBeNull()
    expect(screen.getByText('The password was not saved. Please try again.')).toBeTruthy()
  })

  it('a failed save stays typed and marked as not saved; leaving the date sends it at once', async () => {
    const today = new Date()
    const key = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-12`
    answers['corvane.diary.list'] = () => [{ id: 'a', date: key, content: '<p>old</p>' }]
    answers['corvane.diary.upsert'] = () => {
      throw 'rpc[-32094] target module corvane.diary not active'
    }
    await act(() => diaryStore.getState()._hydrate())
    render(<DiaryView />)
    fireEvent.click(document.querySelector(`[data-date="${key}"]`)!)
    await act(async () => diaryStore.getState().addOrUpdateEntry(key, '<p>typed</p>'))
    expect(screen.getByText('Not saved yet · retrying')).toBeTruthy()
    expect(diaryStore.getState().getEntry(key)?.content).toBe('<p>typed</p>')
    expect(calls('corvane.diary.upsert')).toHaveLength(1)

    answers['corvane.diary.upsert'] = (p) => ({ id: 'a', ...p })
    await act(async () => {
      fireEvent.click(screen.getByLabelText('Back'))
    })
    // Sent on leaving, not a second later by the retry.
    expect(calls('corvane.diary.upsert').map(([, p]) => p)).toEqual([
      { date: key, content: '<p>typed</p>' },
      { date: key, content: '<p>typed</p>' },
    ])
    expect(diaryStore.getState().unsaved).toEqual({})
    fireEvent.click(document.querySelector(`[data-date="${key}"]`)!)
    expect(screen.queryByText('Not saved yet · retrying')).toBeNull()
  })

  it('an unknown font or mood from a restored backup falls back to the default', async () => {
    expect(entryFont({ id: 'a', date: '2025-01-01', content: '', font: 'comic' })).toBe('sans')
    expect(entryFont({ id: 'a', date: '2025-01-01', content: '', font: 'serif' })).toBe('serif')
    expect(entryFont(undefined)).toBe('sans')
    const today = new Date()
    const key = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-10`
    answers['corvane.diary.list'] = () => [{ id: 'a', date: key, content: '<p>x</p>', font: 'comic', mood: '🦄 unknown' }]
    await act(() => diaryStore.getState()._hydrate())
    render(<DiaryView />)
    fireEvent.click(document.querySelector(`[data-date="${key}"]`)!)
    expect(document.querySelector('.diary-font-btn')?.textContent).toContain('Sans')
  })
})

describe('diary lock screen', () => {
  // Each unlock waits until the test answers it: true for "right".
  function heldUnlocks() {
    const held: { password: string; answer: () => void }[] = []
    answers['corvane.diary.has_password'] = () => ({ has_password: true })
    answers['corvane.diary.is_unlocked'] = () => ({ unlocked: false })
    answers['corvane.diary.unlock'] = (p) =>
      new Promise((ok) => held.push({ password: String(p.password), answer: () => ok({ unlocked: p.password === 'right' }) }))
    return held
  }
  const field = () => screen.getByPlaceholderText('••••') as HTMLInputElement
  const tryPassword = (text: string) => {
    fireEvent.change(field(), { target: { value: text } })
    fireEvent.keyDown(field(), { key: 'Enter' })
  }
  const answerNext = async (held: { answer: () => void }[], i: number) => {
    await act(async () => held[i].answer())
  }

  it.each([
    ['wrong, then right during the check: the right one opens the diary', ['wrong', 'right'], ['wrong', 'right'], true],
    ['wrong, wrong again, then right: only the newest waiting try is checked', ['wrong', 'wrong2', 'right'], ['wrong', 'right'], true],
    ['right, then wrong during the check: the diary opens on the first', ['right', 'wrong'], ['right'], true],
    ['wrong twice: the second answer is shown', ['wrong', 'wrong2'], ['wrong', 'wrong2'], false],
  ])('%s', async (_name, tries, checked, opens) => {
    const held = heldUnlocks()
    await act(() => diaryStore.getState()._hydrate())
    render(<DiaryView />)
    for (const text of tries) tryPassword(text)
    expect(held.map((h) => h.password)).toEqual([tries[0]])

    await answerNext(held, 0)
    if (checked.length > 1) {
      // The earlier answer neither clears the waiting try nor reports it wrong.
      expect(screen.queryByText('Incorrect password. Please try again.')).toBeNull()
      expect(field().value).toBe(tries.at(-1))
      await answerNext(held, 1)
    }
    expect(held.map((h) => h.password)).toEqual(checked)
    expect(diaryStore.getState().isUnlocked).toBe(opens)
    if (opens) expect(screen.queryByText('Diary Locked')).toBeNull()
    else {
      expect(screen.getByText('Incorrect password. Please try again.')).toBeTruthy()
      expect(field().value).toBe('')
    }
  })
})

describe('password eye button', () => {
  afterEach(() => switchLanguage('en'))

  it.each(['en', 'ko'])('reads "Show password" and "Hide password" in %s', async (language) => {
    switchLanguage(language)
    answers['corvane.diary.has_password'] = () => ({ has_password: true })
    answers['corvane.diary.is_unlocked'] = () => ({ unlocked: false })
    await act(() => diaryStore.getState()._hydrate())
    render(<DiaryView />)
    const eye = document.querySelector('.diary-pw-eye') as HTMLButtonElement
    expect([eye.getAttribute('aria-label'), eye.title]).toEqual(['Show password', 'Show password'])
    fireEvent.click(eye)
    expect([eye.getAttribute('aria-label'), eye.title]).toEqual(['Hide password', 'Hide password'])
    expect((screen.getByPlaceholderText('••••') as HTMLInputElement).type).toBe('text')
  })
})
