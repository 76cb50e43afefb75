import { describe, expect, it } from 'vitest'
import { errorText } from './errorText'

describe('errorText', () => {
  const circular: Record<string, unknown> = {}
  circular.self = circular
  const unwritable = Object.create(null) as Record<string, unknown>
  unwritable.self = unwritable

  it.each([
    ['an Error, by its message', new Error('disk full'), 'disk full'],
    ['a text the bridge rejected with, as it is', 'rpc[-32603] database is locked', 'rpc[-32603] database is locked'],
    ['an object, as JSON', { code: -32603, message: 'locked' }, '{"code":-32603,"message":"locked"}'],
    ['a number', 42, '42'],
    ['undefined', undefined, 'undefined'],
    ['an object JSON cannot write, by String', circular, '[object Object]'],
    ['what neither JSON nor String can write, without throwing', unwritable, 'unknown error'],
  ])('writes %s', (_name, failure, text) => {
    expect(errorText(failure)).toBe(text)
  })
})
