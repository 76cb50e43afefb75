import { cleanup, fireEvent, render, screen } from '@testing-library/react'
import { useState } from 'react'
import { afterEach, describe, expect, it } from 'vitest'
import '../shared/i18n'
import { CloseAskModal } from './CloseAskModal'

afterEach(() => cleanup())

// As the app root holds it: the confirm callback changes with the tick.
function Asking() {
  const [dontAsk, setDontAsk] = useState(false)
  return <CloseAskModal dontAsk={dontAsk} onDontAskChange={setDontAsk} onCancel={() => {}} onConfirm={() => void dontAsk} />
}

describe('close question', () => {
  it('puts the focus on the confirm button when it opens, and leaves it on the box that was ticked', () => {
    render(<Asking />)
    const confirm = screen.getByText('Got it')
    expect(document.activeElement).toBe(confirm)
    const box = document.querySelector('.close-ask-remember input') as HTMLInputElement
    box.focus()
    fireEvent.click(box)
    expect(box.checked).toBe(true)
    expect(document.activeElement).toBe(box)
  })
})
